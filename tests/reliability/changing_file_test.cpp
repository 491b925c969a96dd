// Files that change while the player holds them open. The player keeps
// playing what the file delivers, falls silent at the real end, and never
// crashes or hangs. The reader shares the file for reading and writing but
// not for deletion, so on Windows a delete or a rename over it is refused.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <cstdio>
#endif

#include "tests/reliability/reliability_support.h"

namespace {

using reliability::testFile;

constexpr int32_t block = 512;

PcmWave positiveFile(int32_t frames) {
    PcmWave wave;
    wave.frames = frames;
    wave.sample = reliability::loudSample;  // 8000 and above: every frame plays as a positive value
    return wave;
}

PcmWave negativeFile(int32_t frames) {
    PcmWave wave = positiveFile(frames);
    wave.sample = [](int32_t frame, int32_t channel) { return -reliability::loudSample(frame, channel); };
    return wave;
}

// A player at the recorded speed from frame 0, one-shot unless `repeat`:
// output sample n is frame n while the file delivers it. Keeps every Output L
// and File Pos sample.
class Playback {
public:
    explicit Playback(const std::string& path, bool repeat = false)
        : host(reliability::playingHost(path, block, repeat)) {}

    void play(int32_t blocks) {
        for (int32_t b = 0; b < blocks; ++b) {
            ASSERT_EQ(host->processBlock(0, block), hostsim::HostResult::ok);
            const float* out = host->buffer(pinOutputL);
            left.insert(left.end(), out, out + block);
            const float* filePos = host->buffer(pinFilePosOut);
            filePosOut.insert(filePosOut.end(), filePos, filePos + block);
        }
    }
    // Samples [from, to) all positive, all negative, or all silent.
    int32_t countWhere(int32_t from, int32_t to, bool (*test)(float)) const {
        int32_t n = 0;
        for (int32_t k = from; k < to && k < static_cast<int32_t>(left.size()); ++k) n += test(left[k]) ? 1 : 0;
        return n;
    }
    void destroy() { host.reset(); }

    std::unique_ptr<hostsim::HostInstance> host;
    std::vector<float> left;
    std::vector<float> filePosOut;
};

bool positive(float x) { return x > 0.0f; }
bool silent(float x) { return x == 0.0f; }

std::vector<uint8_t> waveWithClaim(const PcmWave& wave, int32_t claimedFrames) {
    std::vector<uint8_t> bytes = pcmWaveBytes(wave);
    const auto size = static_cast<uint32_t>(claimedFrames * 4);  // 16-bit stereo
    for (int b = 0; b < 4; ++b) bytes[40 + static_cast<size_t>(b)] = static_cast<uint8_t>(size >> (8 * b));
    return bytes;
}

// Truncated to 8000 frames while frame 3072 plays: the frames the file still
// holds play, then silence from the real end on.
TEST(ChangingFile, TruncatedWhilePlaying) {
    const std::string path = testFile("truncated.wav");
    ASSERT_TRUE(writeBytes(path, pcmWaveBytes(positiveFile(20000))));
    Playback playback(path);
    playback.play(6);
    std::error_code error;
    std::filesystem::resize_file(path, pcmWaveDataStart + 8000 * 4, error);
    ASSERT_FALSE(error) << error.message();
    playback.play(40);
    EXPECT_EQ(playback.countWhere(0, 7990, positive), 7990);
    EXPECT_EQ(playback.countWhere(8000, 46 * block, silent), 46 * block - 8000);
}

// The same with Repeat on: play wraps at the new end and loops over the 8000
// frames left (7999 samples a pass: the last frame is the wrap bound), never
// silent, with File Pos within 0 to 10 V.
TEST(ChangingFile, TruncatedWhileRepeating) {
    const std::string path = testFile("truncated_repeat.wav");
    ASSERT_TRUE(writeBytes(path, pcmWaveBytes(positiveFile(20000))));
    Playback playback(path, true);
    playback.play(6);
    std::error_code error;
    std::filesystem::resize_file(path, pcmWaveDataStart + 8000 * 4, error);
    ASSERT_FALSE(error) << error.message();
    playback.play(60);
    constexpr int32_t rendered = 66 * block;
    constexpr int32_t pass = 7999;
    EXPECT_EQ(playback.countWhere(0, rendered, positive), rendered);
    for (int32_t n = pass; n + pass < rendered; ++n) ASSERT_EQ(playback.left[n + pass], playback.left[n]) << n;
    for (const float filePos : playback.filePosOut) {
        ASSERT_GE(filePos, 0.0f);
        ASSERT_LE(filePos, 1.0f);
    }
}

// A file that claims 20000 frames but holds 5000 when it is loaded, and
// grows to all of them while it plays: the load counted the 5000 frames it
// held, those play, and silence follows.
TEST(ChangingFile, GrownWhilePlaying) {
    const std::string path = testFile("grown.wav");
    const std::vector<uint8_t> full = waveWithClaim(positiveFile(20000), 20000);
    const std::vector<uint8_t> start(full.begin(), full.begin() + pcmWaveDataStart + 5000 * 4);
    ASSERT_TRUE(writeBytes(path, start));
    Playback playback(path);
    playback.play(2);
    ASSERT_TRUE(writeBytes(path, full));  // the same file, grown
    playback.play(40);
    EXPECT_EQ(playback.countWhere(0, 4990, positive), 4990);
    EXPECT_EQ(playback.countWhere(5000, 42 * block, silent), 42 * block - 5000);
}

// Grown again after the player met its real end: the end stays where the
// player found it, and nothing stale plays.
TEST(ChangingFile, GrownAfterTheEndWasMet) {
    const std::string path = testFile("grown_late.wav");
    const std::vector<uint8_t> full = waveWithClaim(positiveFile(6000), 6000);
    const std::vector<uint8_t> start(full.begin(), full.begin() + pcmWaveDataStart + 3000 * 4);
    ASSERT_TRUE(writeBytes(path, start));
    Playback playback(path);
    playback.play(8);
    ASSERT_TRUE(writeBytes(path, full));
    playback.play(8);
    EXPECT_EQ(playback.countWhere(0, 2990, positive), 2990);
    EXPECT_EQ(playback.countWhere(3000, 16 * block, silent), 16 * block - 3000);
}

#if !defined(_WIN32)

bool negative(float x) { return x < 0.0f; }

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Another file renamed over the path: the player holds the first one and
// plays it to its end.
TEST(ChangingFile, ReplacedByAnotherFile) {
    const std::string path = testFile("replaced.wav");
    const std::string other = testFile("replacement.wav");
    ASSERT_TRUE(writeBytes(path, pcmWaveBytes(positiveFile(6000))));
    ASSERT_TRUE(writeBytes(other, pcmWaveBytes(negativeFile(9000))));
    Playback playback(path);
    playback.play(2);
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    playback.play(16);
    EXPECT_EQ(playback.countWhere(0, 5990, positive), 5990);
    EXPECT_EQ(playback.countWhere(6000, 18 * block, silent), 18 * block - 6000);
    EXPECT_EQ(playback.countWhere(0, 18 * block, negative), 0);
}

// The same file written over in place with other frames: what the file
// delivers from the next refill on is the new content.
TEST(ChangingFile, RewrittenInPlace) {
    const std::string path = testFile("rewritten.wav");
    ASSERT_TRUE(writeBytes(path, pcmWaveBytes(positiveFile(6000))));
    Playback playback(path);
    playback.play(1);
    ASSERT_TRUE(writeBytes(path, pcmWaveBytes(negativeFile(6000))));
    playback.play(12);
    // Frames 0 to 1023 were read before; the refill carries frame 1023 over.
    EXPECT_EQ(playback.countWhere(0, 1024, positive), 1024);
    EXPECT_EQ(playback.countWhere(1024, 5990, negative), 5990 - 1024);
    EXPECT_EQ(playback.countWhere(6000, 13 * block, silent), 13 * block - 6000);
}

// Deleted while playing: the open file lives on until the player lets it go,
// and destroying the player leaves no descriptor open.
TEST(ChangingFile, DeletedWhilePlaying) {
    const size_t before = openDescriptors();
    const std::string path = testFile("deleted.wav");
    ASSERT_TRUE(writeBytes(path, pcmWaveBytes(positiveFile(6000))));
    Playback playback(path);
    playback.play(2);
    ASSERT_TRUE(std::filesystem::remove(path));
    playback.play(14);
    EXPECT_EQ(playback.countWhere(0, 5990, positive), 5990);
    EXPECT_EQ(playback.countWhere(6000, 16 * block, silent), 16 * block - 6000);
    EXPECT_EQ(openDescriptors(), before + 1) << "the deleted file is still held";
    playback.destroy();
    EXPECT_EQ(openDescriptors(), before);
}

#else

// Windows refuses to delete or rename over a file the player holds; play goes
// on, and once the player is destroyed the delete succeeds.
TEST(ChangingFile, DeleteRefusedWhilePlaying) {
    const std::string path = testFile("held.wav");
    const std::string other = testFile("other.wav");
    ASSERT_TRUE(writeBytes(path, pcmWaveBytes(positiveFile(6000))));
    ASSERT_TRUE(writeBytes(other, pcmWaveBytes(negativeFile(6000))));
    Playback playback(path);
    playback.play(2);
    std::error_code error;
    EXPECT_FALSE(std::filesystem::remove(path, error));
    EXPECT_TRUE(error) << "the delete should be refused";
    std::filesystem::rename(other, path, error);
    EXPECT_TRUE(error) << "the rename over the file should be refused";
    EXPECT_TRUE(std::filesystem::exists(path));
    playback.play(14);
    EXPECT_EQ(playback.countWhere(0, 5990, positive), 5990);
    EXPECT_EQ(playback.countWhere(6000, 16 * block, silent), 16 * block - 6000);
    playback.destroy();
    EXPECT_TRUE(std::filesystem::remove(path, error)) << error.message();
}

#endif

}  // namespace
