// openFile: the walk over the chunk list, its orders, refusals and result codes.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "testing/wave_bytes.h"
#include "wave/wave_reader.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace wavebytes;

namespace {

// Eight samples of two bytes: 16 bytes, or four frames of 16-bit stereo.
const Bytes fourFrames = pcm16({1, -1, 2, -2, 3, -3, 4, -4});
FormatFields stereo16() { return {}; }
// Starts from the default 16-bit stereo PCM fields and lets the callback alter some. The parameter
// is a plain function pointer, so only lambdas without captures fit.
FormatFields with(void (*change)(FormatFields&)) {
    FormatFields f;
    change(f);
    return f;
}

struct WalkCase {
    const char* name;
    Bytes file;
    int32_t code;
};

// Several rows put a format chunk with tag 3 behind the point of interest as a probe. If the walk
// reaches it, the result is waveOpenBadFormat; if the walk ended earlier, the result is
// waveOpenOk. This is how the rows tell a walk that stops quietly at a zero-size chunk or a high
// fourth ID character from one that goes on.
std::vector<WalkCase> walkCases() {
    const auto s16 = stereo16();
    // The same fault has a different result on each side of the data chunk: a zero-size chunk
    // before it ends the walk with waveOpenMissingChunks, while one after it leaves a complete
    // file and waveOpenOk. A bad format is refused wherever the walk meets it, even when a good
    // format chunk follows. The row with the odd data chunk has 3 data bytes and a pad byte; a
    // walk that forgot the pad would read the next header one byte off and miss the bad format.
    return {
        {"canonical 44-byte header", WaveBytes().fmt(s16).data(fourFrames).bytes(), waveOpenOk},
        {"empty file", Bytes{}, waveOpenNotRiffWave},
        {"RIFF size only", WaveBytes().bytes() + Bytes{}, waveOpenMissingChunks},
        {"RIFX", [] { Bytes b = WaveBytes().fmt({}).data(fourFrames).bytes(); b[3] = 'X'; return b; }(),
         waveOpenNotRiffWave},
        {"form type AVI", WaveBytes("AVI ").fmt(s16).data(fourFrames).bytes(), waveOpenNotRiffWave},
        {"eight bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, waveOpenNotRiffWave},
        {"extensible PCM 24", WaveBytes().fmt(with([](FormatFields& f) { f.extensible = true; f.bitsPerSample = 24; })).data(pcm24({1, 2})).bytes(),
         waveOpenOk},
        {"extensible valid bits 20 of 24",
         WaveBytes().fmt(with([](FormatFields& f) { f.extensible = true; f.bitsPerSample = 24; f.validBits = 20; })).data(pcm24({1, 2})).bytes(),
         waveOpenBadFormat},
        {"extensible float sub-format",
         WaveBytes().fmt(with([](FormatFields& f) { f.extensible = true; f.pcmSubFormat = false; })).data(fourFrames).bytes(),
         waveOpenBadFormat},
        {"tag 3 float", WaveBytes().fmt(with([](FormatFields& f) { f.formatTag = 3; f.bitsPerSample = 32; })).data(fourFrames).bytes(),
         waveOpenBadFormat},
        {"8-bit", WaveBytes().fmt(with([](FormatFields& f) { f.bitsPerSample = 8; })).data(fourFrames).bytes(), waveOpenBadFormat},
        {"32-bit", WaveBytes().fmt(with([](FormatFields& f) { f.bitsPerSample = 32; })).data(fourFrames).bytes(), waveOpenBadFormat},
        {"three channels", WaveBytes().fmt(with([](FormatFields& f) { f.channelCount = 3; })).data(fourFrames).bytes(), waveOpenBadFormat},
        {"zero channels", WaveBytes().fmt(with([](FormatFields& f) { f.channelCount = 0; })).data(fourFrames).bytes(), waveOpenBadFormat},
        {"sample rate 0", WaveBytes().fmt({.samplesPerSecond = 0}).data(fourFrames).bytes(), waveOpenBadFormat},
        {"sample rate 0 after the data", WaveBytes().fmt(s16).data(fourFrames).fmt({.samplesPerSecond = 0}).bytes(), waveOpenBadFormat},
        {"sample rate 0 replaced before the data",
         WaveBytes().fmt({.samplesPerSecond = 0}).fmt(s16).data(fourFrames).bytes(), waveOpenBadFormat},
        {"sample rate 2^31", WaveBytes().fmt({.samplesPerSecond = 0x80000000u}).data(fourFrames).bytes(), waveOpenOk},
        {"sample rate 2^32 - 1", WaveBytes().fmt({.samplesPerSecond = 0xFFFFFFFFu}).data(fourFrames).bytes(), waveOpenOk},
        {"sample rate 1", WaveBytes().fmt({.samplesPerSecond = 1}).data(fourFrames).bytes(), waveOpenOk},
        {"bad format after the data", WaveBytes().fmt(s16).data(fourFrames).fmt(with([](FormatFields& f) { f.formatTag = 3; })).bytes(),
         waveOpenBadFormat},
        {"data before format", WaveBytes().data(fourFrames).fmt(s16).data(fourFrames).bytes(), waveOpenMissingChunks},
        {"format only", WaveBytes().fmt(s16).bytes(), waveOpenMissingChunks},
        {"zero-size chunk before the data", WaveBytes().fmt(s16).chunk("LIST", {}).data(fourFrames).bytes(), waveOpenMissingChunks},
        {"zero-size chunk after the data", WaveBytes().fmt(s16).data(fourFrames).chunk("LIST", {}).fmt({.formatTag = 3}).bytes(), waveOpenOk},
        {"negative chunk size before the data", WaveBytes().fmt(s16).chunk("junk", {1, 2}, 0x80000000u).data(fourFrames).bytes(), waveOpenMissingChunks},
        {"ID with high fourth character before the data",
         WaveBytes().fmt(s16).chunkWithId(0x80414141u, {1, 2}).data(fourFrames).bytes(), waveOpenMissingChunks},
        {"ID with high fourth character after the data",
         WaveBytes().fmt(s16).data(fourFrames).chunkWithId(0x80414141u, {1, 2}).fmt({.formatTag = 3}).bytes(), waveOpenOk},
        {"odd chunk passed over with its pad byte", WaveBytes().fmt(s16).chunk("junk", {1, 2, 3}).data(fourFrames).bytes(), waveOpenOk},
        {"odd data chunk with its pad byte before a bad format",
         WaveBytes().fmt(with([](FormatFields& f) { f.channelCount = 1; f.bitsPerSample = 24; })).data(pcm24({5})).fmt({.formatTag = 3}).bytes(),
         waveOpenBadFormat},
        {"stray bytes after the data", WaveBytes().fmt(s16).data(fourFrames).raw({1, 2, 3}).bytes(), waveOpenOk},
        {"stray bytes before the data", WaveBytes().fmt(s16).raw({'d', 'a', 't', 'a', 4}).bytes(), waveOpenMissingChunks},
        {"chunk running past 2 GiB before the data",
         WaveBytes().fmt(s16).chunk("junk", {1, 2}, 0x7FFFFFFF).data(fourFrames).bytes(), waveOpenMissingChunks},
        {"data chunk claiming more than the file", WaveBytes().fmt(s16).data(fourFrames, 0x7FFFFFF0).bytes(), waveOpenOk},
        {"extensible PCM 16 stereo", WaveBytes().fmt(with([](FormatFields& f) { f.extensible = true; })).data(fourFrames).bytes(), waveOpenOk},
    };
}

TEST(WaveOpen, WalkEndsWithTheCodeOfItsOrderAndContent) {
    for (const WalkCase& c : walkCases()) {
        SCOPED_TRACE(c.name);
        // The file is declared before the reader, so the reader is destroyed first and the file is
        // removed after it.
        TempFile file(c.file);
        WaveReader reader;
        EXPECT_EQ(reader.openFile(file.path()), c.code);
        // Holds for the refused files too: a refusal over content leaves the file open, unlike a
        // path that cannot be opened at all.
        EXPECT_TRUE(reader.isOpen());
    }
}

// The format chunk of 40 bytes is read whatever its size: a 16-byte chunk
// lends the next chunk's header, and the walk still goes on after 16 bytes.
TEST(WaveOpen, ShortFormatChunkLendsTheFollowingBytesAndTheWalkGoesOn) {
    TempFile file(WaveBytes().fmt({.channelCount = 1, .samplesPerSecond = 22050}).data(pcm16({100, 200})).bytes());
    WaveReader reader;
    ASSERT_EQ(reader.openFile(file.path()), waveOpenOk);
    EXPECT_EQ(reader.formatRecord().samplesPerSecond, 22050u);
    // Mono at 16 bits: 1 * 16 / 8 = 2 bytes, so the 4 data bytes make the 2 frames counted below.
    EXPECT_EQ(reader.formatRecord().blockAlign, 2);
    // This field comes right after the 16 bytes that the chunk really has, so it takes the first
    // two characters of the next chunk's ID: 'd' is 0x64 and 'a' is 0x61, low byte first.
    EXPECT_EQ(reader.formatRecord().extensionSize, 0x6164);  // "da" of the data header
    EXPECT_EQ(reader.countFrames(), 2);
}

TEST(WaveOpen, CanonicalFileLeavesThePointerAtTheFirstFrame) {
    WaveBytes bytes;
    bytes.fmt({.channelCount = 1});
    // 12 bytes of RIFF header and 24 of format chunk make 36; the data chunk's own header adds the
    // 8 that bring the first sample to byte 44.
    ASSERT_EQ(bytes.size() + 8, 44);
    TempFile file(bytes.data(pcm16({300, -300, 7})).bytes());
    WaveReader reader;
    ASSERT_EQ(reader.openFile(file.path()), waveOpenOk);
    // Without a sampler chunk both loop points read as zero.
    EXPECT_EQ(reader.samplerRecord().firstLoopStart, 0);
    EXPECT_EQ(reader.samplerRecord().firstLoopEnd, 0);
    float left[4] = {}, right[4] = {};
    // One frame more is asked for than the file has, so the result must be the number delivered,
    // not the number requested.
    ASSERT_EQ(reader.readFrames(left, right, 4), 3);  // no seek: the pointer stood at byte 44
    EXPECT_EQ(left[0], 300 * WaveReader::factor16);
    EXPECT_EQ(left[2], 7 * WaveReader::factor16);
    // The result of a seek is a byte offset in the file, not a frame number.
    EXPECT_EQ(reader.seekFrame(0), 44);
}

// The first format chunk says 16 bits and the second 24. The 6 data bytes are 2 frames under the
// second but would be 3 under the first, so the count alone shows which decoder is in use. The two
// samples are the 24-bit extremes, which also checks the sign of the top byte.
TEST(WaveOpen, LaterFormatChunkChoosesTheDecoderAgain) {
    TempFile file(WaveBytes()
                      .fmt({.channelCount = 1})
                      .fmt({.channelCount = 1, .bitsPerSample = 24})
                      .data(pcm24({0x7FFFFF, -0x800000}))
                      .bytes());
    WaveReader reader;
    ASSERT_EQ(reader.openFile(file.path()), waveOpenOk);
    float left[2], right[2];
    ASSERT_EQ(reader.readFrames(left, right, 2), 2);
    EXPECT_EQ(left[0], 8388607 * WaveReader::factor24);
    EXPECT_EQ(left[1], -8388608 * WaveReader::factor24);
}

// The loop points are those the reader must hold after the walk, which are zero where the chunk
// gives none that can be used.
struct SamplerCase {
    const char* name;
    Bytes file;
    int32_t code;
    int32_t loopStart;
    int32_t loopEnd;
};

// The walk may stop early only when it has format, data and sampler, in whatever order the sampler
// came. Without a sampler it has to go on to the end of the file, and so it meets the bad format
// chunk that the other rows hide behind their stopping point.
TEST(WaveOpen, SamplerChunkOrderDecidesWhereTheWalkStops) {
    const FormatFields s16{};
    const FormatFields bad{.formatTag = 3};
    // The rows with a short sampler place a junk chunk right behind it, so that reading past the
    // sampler's end would give visible wrong numbers. After 36 bytes, the junk ID and size fill
    // bytes 36 to 43, and 77 and 88 lie exactly where the loop start and end would be. A sampler
    // of 48 bytes holds the start but not the end, and then neither counts. At 52 bytes both
    // points are inside, and the rest of the loop record is not needed.
    const SamplerCase cases[] = {
        // A bad format chunk after the stopping point is never seen.
        {"sampler after the data", WaveBytes().fmt(s16).data(fourFrames).smpl(1, 100, 200).fmt(bad).bytes(), waveOpenOk, 100, 200},
        {"sampler first", WaveBytes().smpl(1, 5, 9).fmt(s16).data(fourFrames).fmt(bad).bytes(), waveOpenOk, 5, 9},
        {"sampler between format and data", WaveBytes().fmt(s16).smpl(1, 5, 9).data(fourFrames).fmt(bad).bytes(), waveOpenOk, 5, 9},
        {"no sampler: the walk runs to the end", WaveBytes().fmt(s16).data(fourFrames).fmt(bad).bytes(), waveOpenBadFormat, 0, 0},
        {"sampler declaring no loop", WaveBytes().fmt(s16).data(fourFrames).smpl(0, 100, 200, 36).chunk("junk", le32(77) + le32(88) + le32(99)).bytes(), waveOpenOk, 0, 0},
        {"sampler declaring a loop but too short for its points",
         WaveBytes().fmt(s16).data(fourFrames).smpl(1, 100, 200, 48).chunk("junk", le32(77) + le32(88)).bytes(), waveOpenOk, 0, 0},
        {"sampler of 52 bytes", WaveBytes().fmt(s16).data(fourFrames).smpl(1, 100, 200, 52).bytes(), waveOpenOk, 100, 200},
        {"second sampler replaces the first", WaveBytes().smpl(1, 1, 2).smpl(1, 3, 4).fmt(s16).data(fourFrames).bytes(), waveOpenOk, 3, 4},
    };
    for (const SamplerCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        WaveReader reader;
        EXPECT_EQ(reader.openFile(file.path()), c.code);
        EXPECT_EQ(reader.samplerRecord().firstLoopStart, c.loopStart);
        EXPECT_EQ(reader.samplerRecord().firstLoopEnd, c.loopEnd);
    }
}

TEST(WaveOpen, OnlyAnExistingRegularFileOpens) {
    const std::string folder = std::filesystem::temp_directory_path().string();
    // A missing file, a folder by its full path and the current folder: none of them is a regular
    // file.
    std::vector<std::string> names = {folder + "/qx_no_such_file.wav", folder, "."};
#if defined(_WIN32)
    // Device names that Windows resolves in any folder, without a file of that name.
    names.push_back("NUL");
    names.push_back("CON");
#else
    names.push_back("/dev/null");
    // The process ID keeps runs at the same time apart; mkfifo fails if the name already exists.
    const std::string fifo = folder + "/qx_wave_test_fifo_" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    names.push_back(fifo);  // must neither open nor wait for a writer
#endif
    // The checks in this loop are all EXPECT, which goes on after a failure, so the FIFO is still
    // unlinked below.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        WaveReader reader;
        EXPECT_EQ(reader.openFile(name.c_str()), waveOpenCannotOpen);
        EXPECT_FALSE(reader.isOpen());
        // A reader without a file must answer the other calls with zero rather than fail.
        EXPECT_EQ(reader.countFrames(), 0);
        float left[4], right[4];
        EXPECT_EQ(reader.readFrames(left, right, 4), 0);
    }
#if !defined(_WIN32)
    unlink(fifo.c_str());
#endif
    WaveReader none;
    // A null path has the same result as a path that cannot be opened.
    EXPECT_EQ(none.openFile(nullptr), waveOpenCannotOpen);
}

TEST(WaveOpen, RefusedFileStaysOpenUntilTheReaderGoes) {
    // Twelve bytes, as long as a full RIFF header, so the refusal comes from the content and not
    // from a short read.
    TempFile file(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', '!', '!'});
    WaveReader reader;
    EXPECT_EQ(reader.openFile(file.path()), waveOpenNotRiffWave);
    EXPECT_TRUE(reader.isOpen());
    float left[4], right[4];
    EXPECT_EQ(reader.readFrames(left, right, 4), 0);
}

#if defined(__linux__)
// Playing reads the file over and over; on Linux, reads of one's own file
// leave its access time alone (a file system that keeps access times would
// otherwise set it on the first read of a day-old time).
TEST(WaveOpen, ReadingOnesOwnFileLeavesItsAccessTime) {
    TempFile file(WaveBytes().fmt({.channelCount = 2}).data(pcm16({1, 2, 3, 4, 5, 6, 7, 8})).bytes());
    // Older than one day, because the usual Linux mount option relatime renews an access time once
    // it is a day old; a fresh time could stay unchanged even if reads did count.
    const timespec twoDaysAgo{time(nullptr) - 2 * 86400, 0};
    // The first entry is the access time and the second the modification time, which UTIME_OMIT
    // leaves as it is.
    const timespec times[2] = {twoDaysAgo, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.path(), times, 0), 0);
    {
        // The inner scope destroys the reader before the time is checked, so that whatever it does
        // to the file on closing is covered as well.
        WaveReader reader;
        ASSERT_EQ(reader.openFile(file.path()), waveOpenOk);
        ASSERT_EQ(reader.countFrames(), 4);
        float left[4], right[4];
        ASSERT_EQ(reader.readFrames(left, right, 4), 4);
    }
    struct stat info;
    // Asking for the status does not itself change the access time.
    ASSERT_EQ(stat(file.path(), &info), 0);
    EXPECT_EQ(info.st_atim.tv_sec, twoDaysAgo.tv_sec);
}
#endif

}  // namespace
