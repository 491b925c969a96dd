// The reader over a byte source that misbehaves as files and systems do:
// short reads, interrupted reads, failed reads, a failed seek, a size that
// cannot be learnt, a file that changes size between the count and a refill,
// and data beyond 4 GiB. Each row drives the reader through open, count, one
// refill (and how it ended) and a second refill from frame 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "testing/wave_bytes.h"
#include "tests/wave/faulty_source.h"
#include "wave/byte_source.h"
#include "wave/wave_reader.h"

using namespace wavebytes;

namespace {

int32_t sampleOf(int32_t frame, int32_t channel) { return (frame * 37 + channel * 1000) % 30000 - 15000; }

Bytes stereoFrames(int32_t first, int32_t count) {
    std::vector<int32_t> samples;
    for (int32_t f = first; f < first + count; ++f) samples.insert(samples.end(), {sampleOf(f, 0), sampleOf(f, 1)});
    return pcm16(samples);
}

// 100 frames of 16-bit stereo; the data chunk claims `claimedFrames`.
Bytes hundredFrames(int32_t claimedFrames = 100) {
    return WaveBytes().fmt({}).data(stereoFrames(0, 100), int64_t{claimedFrames} * 4).bytes();
}
constexpr int64_t dataStart = 44;

using Fault = std::function<void(FaultySource&)>;

struct Row {
    const char* name;
    Bytes file;  // empty: the file beyond 4 GiB
    // Faults set just before the open, the count and the refill.
    Fault atOpen, atCount, atRefill;
    int32_t code;
    int32_t frames;     // countFrames
    int32_t readFrom;   // the refill's first frame
    int32_t delivered;  // frames it delivers, each the file's own
    WaveReadEnd end = WaveReadEnd::asCounted;  // how it ended
    int32_t held = 0;                          // frames the file holds then, when cut short
};

void none(FaultySource&) {}
void failOnceAt(FaultySource& s, int64_t offset) {
    s.failAt = offset;
    s.failuresLeft = 1;
}

// Two chunks of almost 2 GiB each before the data put it past 4 GiB.
FaultySource beyondFourGiB() {
    const int64_t junk = 0x7FFFFFF0;
    const int64_t secondJunk = 12 + 24 + 8 + junk;
    const int64_t dataHeader = secondJunk + 8 + junk;
    FaultySource source(WaveBytes().fmt({}).chunk("junk", {}, junk).bytes());
    source.segments.emplace_back(secondJunk, Bytes{'j', 'u', 'n', 'k'} + le32(static_cast<uint32_t>(junk)));
    source.segments.emplace_back(dataHeader, Bytes{'d', 'a', 't', 'a'} + le32(400) + stereoFrames(0, 100));
    source.length = dataHeader + 8 + 400;
    return source;
}

// After the row's refill, a refill of 4 frames from frame 0 delivers them:
// no fault outlives the read it hit.
TEST(ByteSourceFaults, TheReaderGetsThroughEachFault) {
    const Row rows[] = {
        {"clean", hundredFrames(), none, none, none, waveOpenOk, 100, 0, 100},
        {"reads of at most 3 bytes", hundredFrames(), [](FaultySource& s) { s.longestRead = 3; }, none, none, waveOpenOk, 100, 10, 90},
        {"every other read interrupted", hundredFrames(), [](FaultySource& s) { s.interruptEveryOther = true; }, none, none,
         waveOpenOk, 100, 0, 100},
        {"the first 12 bytes cannot be read", hundredFrames(), [](FaultySource& s) { failOnceAt(s, 0); }, none, none,
         waveOpenNotRiffWave, 0, 0, 0},
        {"a chunk header cannot be read", hundredFrames(), [](FaultySource& s) { failOnceAt(s, 12); }, none, none,
         waveOpenHeaderReadFailed, 0, 0, 0},
        // The count fails alone: the player then has an empty file.
        {"the data header cannot be read again", hundredFrames(), none, [](FaultySource& s) { failOnceAt(s, dataStart - 8); },
         none, waveOpenOk, 0, 0, 100},
        {"one refill fails", hundredFrames(), none, none, [](FaultySource& s) { failOnceAt(s, dataStart); }, waveOpenOk, 100, 0, 0,
         WaveReadEnd::failed},
        {"a seek before the start of the file", hundredFrames(), none, none, none, waveOpenOk, 100, -20, 0, WaveReadEnd::failed},
        {"the size cannot be learnt", hundredFrames(1000), none, [](FaultySource& s) { s.sizeFails = true; }, none, waveOpenOk,
         1000, 0, 100, WaveReadEnd::cutShort, 100},
        {"cut after the count", hundredFrames(), none, none, [](FaultySource& s) { s.length = dataStart + 40 * 4 + 2; },
         waveOpenOk, 100, 0, 40, WaveReadEnd::cutShort, 40},
        {"cut before the refill's first frame", hundredFrames(), none, none, [](FaultySource& s) { s.length = dataStart + 40 * 4 + 2; },
         waveOpenOk, 100, 60, 0, WaveReadEnd::cutShort, 40},
        {"at the end of the data", hundredFrames(), none, none, none, waveOpenOk, 100, 100, 0},
        {"grown after the count", hundredFrames(200), none, none,
         [](FaultySource& s) {
             s.segments.emplace_back(s.length, stereoFrames(100, 100));
             s.length += 400;
         },
         waveOpenOk, 100, 0, 200},
        {"data beyond 4 GiB", {}, none, none, none, waveOpenOk, 100, 50, 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FaultySource source = row.file.empty() ? beyondFourGiB() : FaultySource(row.file);
        WaveReader reader;
        row.atOpen(source);
        ASSERT_EQ(reader.openSource(source.source()), row.code);
        row.atCount(source);
        EXPECT_EQ(reader.countFrames(), row.frames);
        if (row.code != waveOpenOk) continue;
        row.atRefill(source);
        std::vector<float> left(1024, 9.0f), right(1024, 9.0f);
        reader.seekFrame(row.readFrom);
        ASSERT_EQ(reader.readFrames(left.data(), right.data(), 1024), row.delivered);
        for (int32_t k = 0; k < row.delivered; ++k) {
            ASSERT_EQ(left[k], sampleOf(row.readFrom + k, 0) * WaveReader::factor16) << k;
            ASSERT_EQ(right[k], sampleOf(row.readFrom + k, 1) * WaveReader::factor16) << k;
        }
        EXPECT_EQ(left[row.delivered], 9.0f);  // nothing written beyond what was delivered
        EXPECT_EQ(reader.lastReadEnd(), row.end);
        if (row.end == WaveReadEnd::cutShort) {
            EXPECT_EQ(reader.framesHeld(), row.held);
        }
        reader.seekFrame(0);
        ASSERT_EQ(reader.readFrames(left.data(), right.data(), 4), 4);
        EXPECT_EQ(left[3], sampleOf(3, 0) * WaveReader::factor16);
    }
}

}  // namespace
