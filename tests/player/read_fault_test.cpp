// The player over a file whose reads fail or come up short while it plays:
// a failed read costs at most the window it should have filled and play goes
// on as before; a file that shrinks plays on within the frames it still holds.
// The file is loaded as the host loads it, then its reader is replaced by one
// over the same bytes through a fault-injecting source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/player/file_player.h"
#include "tests/wave/faulty_source.h"

namespace {

constexpr int32_t rate = 44100;
constexpr int32_t callLength = 64;

// Five seconds of a loud tone, a different phase on each channel.
WaveFixture toneFile(int32_t frames = 5 * rate) {
    WaveFixture f;
    f.frames = frames;
    f.sample = [](int32_t frame, int32_t channel) {
        return static_cast<int32_t>(std::lround(20000.0 * std::sin(0.0628 * frame + channel)));
    };
    return f;
}

// The faults of a render, set once the file is open.
struct Faults {
    int failPercent = 0;
    int64_t shrinkAfterReads = -1;
    int64_t shrunkLength = 0;
};

struct Render {
    std::vector<float> left;
    std::vector<float> filePos;
    size_t idleNotices = 0;
    int64_t failedReads = 0;

    double levelDb() const {
        double sum = 0.0;
        for (const float x : left) sum += static_cast<double>(x) * x;
        return 10.0 * std::log10(sum / static_cast<double>(left.size()));
    }
    float lowestFilePos() const { return *std::min_element(filePos.begin(), filePos.end()); }
    float highestFilePos() const { return *std::max_element(filePos.begin(), filePos.end()); }
};

struct Play {
    int16_t repeat;
    int16_t direction;
};

// `file` played with the gate held high from frame 0 at the recorded speed;
// with `faults`, through a source that has them from the first read of play.
Render render(const WaveFixture& file, Play play, int32_t samples, const Faults* faults = nullptr) {
    FilePlayer fp(file, "read_fault.wav");
    FaultySource source(pcmWaveBytes(file));
    if (faults != nullptr) {
        WaveReader* reader = fp.player().window.newReader();
        EXPECT_EQ(reader->openSource(source.source()), waveOpenOk);
        EXPECT_EQ(reader->countFrames(), fp.player().window.frames());
        source.calls = 0;
        source.failPercent = faults->failPercent;
        source.shrinkAfterReads = faults->shrinkAfterReads;
        source.shrunkLength = faults->shrunkLength;
    }
    fp.host.choose(pinRepeat, play.repeat);
    fp.host.choose(pinDirection, play.direction);
    // No input streams: the settling process plays through the engine and
    // reports the player idle once it has been silent for long enough.
    fp.gate(1.0f);
    Render out;
    const Streams& s = fp.streams();
    for (int32_t done = 0; done < samples; done += callLength) {
        fp.host.process(0, callLength);
        out.left.insert(out.left.end(), s.outL.begin(), s.outL.begin() + callLength);
        out.filePos.insert(out.filePos.end(), s.filePosOut.begin(), s.filePosOut.begin() + callLength);
    }
    out.idleNotices = fp.host.callsWith(hostOpIdle).size();
    out.failedReads = source.failed;
    return out;
}

// 3% of the reads fail for a minute of Repeat: the render keeps its level
// and its File Pos; every sample is the fault-free one or silence, and no
// more than one window of 1023 samples is silenced for each failed read.
TEST(ReadFaults, FailedReadsCostAWindowEachAndPlayGoesOn) {
    const Play plays[] = {{1, 0}, {1, 1}, {0, 0}};
    const WaveFixture file = toneFile();
    for (const Play play : plays) {
        SCOPED_TRACE(testing::Message() << "repeat " << play.repeat << ", direction " << play.direction);
        const int32_t samples = play.repeat ? 60 * rate : 5 * rate;
        const Render clean = render(file, play, samples);
        const Faults faults{.failPercent = 3};
        const Render faulty = render(file, play, samples, &faults);
        ASSERT_GT(faulty.failedReads, 0);

        EXPECT_NEAR(faulty.levelDb(), clean.levelDb(), 1.0);
        EXPECT_GE(faulty.lowestFilePos(), 0.0f);
        EXPECT_LE(faulty.highestFilePos(), std::max(clean.highestFilePos(), 1.0f));
        EXPECT_EQ(faulty.idleNotices, clean.idleNotices);
        int64_t silenced = 0;
        for (size_t n = 0; n < clean.left.size(); ++n) {
            if (faulty.left[n] == clean.left[n]) continue;
            ASSERT_EQ(faulty.left[n], 0.0f) << "sample " << n;
            ++silenced;
        }
        EXPECT_LE(silenced, faulty.failedReads * 1023);
        EXPECT_GT(silenced, 0);
    }
}

// After the 20th read of play the file holds 200,000 bytes, 49,989 frames,
// which play has not reached yet. Repeat, from its first wrap after that,
// plays what the shorter file would play, loop for loop; one-shot play ends
// where the shorter file's would. File Pos stays within the shorter file's.
TEST(ReadFaults, AFileThatShrinksPlaysWhatIsLeft) {
    constexpr int32_t framesLeft = (200000 - pcmWaveDataStart) / 4;
    const Play plays[] = {{1, 0}, {1, 1}, {0, 0}};
    for (const Play play : plays) {
        SCOPED_TRACE(testing::Message() << "repeat " << play.repeat << ", direction " << play.direction);
        const int32_t samples = 10 * rate;
        const Faults faults{.shrinkAfterReads = 20, .shrunkLength = 200000};
        const Render shrunk = render(toneFile(), play, samples, &faults);
        const Render shorter = render(toneFile(framesLeft), play, samples);
        EXPECT_GE(shrunk.lowestFilePos(), 0.0f);
        EXPECT_LE(shrunk.highestFilePos(), std::max(shorter.highestFilePos(), 1.0f));
        if (play.repeat) {
            // The first wrap: File Pos jumps back against the direction of play.
            const float ahead = play.direction ? -1.0f : 1.0f;
            size_t wrap = 1;
            while (wrap < shrunk.filePos.size() && ahead * (shrunk.filePos[wrap - 1] - shrunk.filePos[wrap]) < 0.5f) ++wrap;
            ASSERT_LT(wrap, static_cast<size_t>(2 * rate)) << "no wrap after the cut";
            for (size_t n = 0; n < 2 * framesLeft; ++n) {
                ASSERT_EQ(shrunk.left[wrap + n], shorter.left[n]) << "sample " << n << " after the wrap";
                // The engines work out the new File Pos factor under their own
                // rounding, the load under the host's: the last bit may differ.
                ASSERT_FLOAT_EQ(shrunk.filePos[wrap + n], shorter.filePos[n]) << "sample " << n << " after the wrap";
            }
        } else {
            EXPECT_EQ(shrunk.left, shorter.left);
            const size_t ended = 2 * framesLeft;
            for (size_t n = ended; n < shrunk.filePos.size(); ++n) ASSERT_FLOAT_EQ(shrunk.filePos[n], shorter.filePos[n]) << n;
        }
        EXPECT_EQ(shrunk.idleNotices, shorter.idleNotices);
    }
}

}  // namespace
