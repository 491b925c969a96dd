// countFrames, seekFrame and readFrames on byte-built files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfenv>
#include <cstdlib>
#include <new>
#include <vector>

#include "testing/wave_bytes.h"
#include "wave/wave_reader.h"

using namespace wavebytes;

// Counts the reader's raw-block allocations (nothrow array new). All array
// forms are replaced together, so every array is taken from and given back
// to malloc alike.
namespace {
// Vectors allocate through the single-object form of new, so the tests' own buffers do not disturb
// this count.
std::atomic<int> nothrowArrayAllocations{0};
// Armed by a test just before a read. The next nothrow array allocation takes the flag back, so
// one setting fails one allocation.
std::atomic<bool> failNextNothrowArray{false};
}  // namespace
// Replacement operators must be global, which is why the unnamed namespace closes above and opens
// again below. A forced failure returns before the counter moves, so only attempts that reach
// malloc are counted.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNextNothrowArray.exchange(false)) return nullptr;
    ++nothrowArrayAllocations;
    // malloc(0) may return null, which the caller would take for a failed allocation, so at least
    // one byte is asked for.
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
// The compiler may call the sized or the unsized form, so both must give the block back to
// malloc's heap.
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Comparing bit patterns is stricter than comparing floats: it tells 0.0 from -0.0 and shows a
// difference of one last bit.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// For a step that is not negative the values stay between -15000 and 14999, so they fit 16 bits.
// They start at -15000 and wrap after 30000: ramp(20, 11) ends with 19 * 11 - 15000 = -14791.
std::vector<int32_t> ramp(int32_t count, int32_t step) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < count; ++i) v.push_back((i * step) % 30000 - 15000);
    return v;
}

// Member order matters: the file is written before the constructor body opens it, and on the way
// out the reader is destroyed before the file is removed. The open result is kept in `code` for
// the test to check first.
struct Opened {
    explicit Opened(const Bytes& bytes) : file(bytes) { code = reader.openFile(file.path()); }
    TempFile file;
    WaveReader reader;
    int32_t code;
};

TEST(WaveCount, CountsWholeFramesOfTheDataChunk) {
    struct Case {
        const char* name;
        FormatFields format;
        int dataBytes;
        int32_t frames;
    };
    // Left-over bytes are dropped: 10 / 4 gives 2 and 12 / 5 gives 2. A block alignment of zero
    // must give zero frames instead of a division by zero.
    const Case cases[] = {
        {"10 bytes, blockAlign 4", {}, 10, 2},
        {"10 bytes, blockAlign 0", {.blockAlign = 0}, 10, 0},
        {"9 bytes 24-bit mono", {.channelCount = 1, .bitsPerSample = 24}, 9, 3},
        {"12 bytes, blockAlign 5", {.blockAlign = 5}, 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Round brackets make `dataBytes` bytes of value 1; braces would make a list of two bytes.
        Opened o(WaveBytes().fmt(c.format).data(Bytes(c.dataBytes, 1)).bytes());
        ASSERT_EQ(o.code, waveOpenOk);
        EXPECT_EQ(o.reader.countFrames(), c.frames);
        // Counting again must give the same answer, so the first count may not leave anything
        // behind that changes the second.
        EXPECT_EQ(o.reader.countFrames(), c.frames);
    }
}

// A data chunk that claims more than the file holds counts the frames the
// file holds when the count is taken; the bytes of a chunk that follows an
// over-claiming data chunk still count, as reads decode them.
TEST(WaveCount, CountsNoMoreThanTheFileHolds) {
    struct Case {
        const char* name;
        Bytes file;
        int32_t frames;
    };
    // Stereo frames here are 4 bytes. In the row with a chunk after the claim, the 8 sample bytes,
    // the 8-byte LIST header and its 56 bytes all lie inside the claimed 4000, so 72 / 4 = 18
    // frames. With an honest size, the same layout ends at the 8 sample bytes and gives 2.
    const Case cases[] = {
        {"one frame held of 1000 claimed", WaveBytes().fmt({}).data(pcm16({1, 2}), 4000).bytes(), 1},
        {"written to a pipe", WaveBytes().fmt({.channelCount = 1}).data(pcm16(ramp(4410, 3)), 0x7FFFF000).bytes(), 4410},
        {"half a frame held at the end", WaveBytes().fmt({}).data(pcm16(ramp(5, 3)), 4000).bytes(), 2},
        {"a chunk after the claim", WaveBytes().fmt({}).data(pcm16(ramp(4, 3)), 4000).chunk("LIST", Bytes(56, 9)).bytes(), 18},
        {"honest size, a chunk after it", WaveBytes().fmt({}).data(pcm16(ramp(4, 3))).chunk("LIST", Bytes(56, 9)).bytes(), 2},
        {"header only", WaveBytes().fmt({}).chunk("data", {}, 4000).bytes(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(c.file);
        ASSERT_EQ(o.code, waveOpenOk);
        EXPECT_EQ(o.reader.countFrames(), c.frames);
        std::vector<float> left(1024), right(1024);
        o.reader.seekFrame(0);
        // Reading must deliver what counting promised, up to the 1024 frames the buffers hold.
        EXPECT_EQ(o.reader.readFrames(left.data(), right.data(), 1024), std::min(c.frames, 1024));
    }
}

// The size is asked on every count: a file cut after opening counts less.
TEST(WaveCount, AsksForTheSizeOnEveryCount) {
    const Bytes whole = WaveBytes().fmt({}).data(pcm16(ramp(200, 3))).bytes();
    Opened o(whole);
    ASSERT_EQ(o.code, waveOpenOk);
    EXPECT_EQ(o.reader.countFrames(), 100);
    // Keeps the 44 header bytes and 43 bytes of data while the header still claims 400, so the
    // file's new size decides: 43 / 4 = 10 whole frames.
    o.file.rewrite(Bytes(whole.begin(), whole.begin() + 44 + 40 + 3));
    EXPECT_EQ(o.reader.countFrames(), 10);
}

// With two data chunks the walk keeps the last; counting must use the same
// chunk, or reads would run over the bounds of the other one.
TEST(WaveCount, UsesTheDataChunkThatTheWalkChose) {
    // The first data chunk holds 2 frames and the second 10, so the count shows which was used.
    Opened o(WaveBytes().fmt({}).data(pcm16(ramp(4, 7))).data(pcm16(ramp(20, 11))).bytes());
    ASSERT_EQ(o.code, waveOpenOk);
    EXPECT_EQ(o.reader.countFrames(), 10);
    float left[1024], right[1024];
    o.reader.seekFrame(0);
    ASSERT_EQ(o.reader.readFrames(left, right, 1024), 10);
    EXPECT_EQ(left[0], -15000 * WaveReader::factor16);
    // Both chunks start with -15000, so the last sample is the one that proves where the frames
    // came from.
    EXPECT_EQ(right[9], ramp(20, 11)[19] * WaveReader::factor16);
}

TEST(WaveCount, LeavesTheFilePointerWhereItStood) {
    Opened o(WaveBytes().fmt({.channelCount = 1}).data(pcm16({10, 20, 30, 40})).bytes());
    ASSERT_EQ(o.code, waveOpenOk);
    // Moves off the start first; a count that went back to the beginning of the data would make
    // the read below start at 10 instead of 30.
    o.reader.seekFrame(2);
    EXPECT_EQ(o.reader.countFrames(), 4);
    float left[4], right[4];
    ASSERT_EQ(o.reader.readFrames(left, right, 4), 2);
    EXPECT_EQ(left[0], 30 * WaveReader::factor16);
}

TEST(WaveCount, FileChangedAfterOpeningGivesNoFrames) {
    const Bytes original = WaveBytes().fmt({}).data(pcm16(ramp(8, 3))).bytes();
    struct Case {
        const char* name;
        Bytes changed;
    };
    // The data header of the original starts at byte 36, so a cut to 38 bytes leaves only half of
    // its ID. The size 0xFFFFFFF0 is -16 when read as a signed number. In each row the position
    // remembered at opening no longer has a usable data header behind it.
    const Case cases[] = {
        {"data header renamed", WaveBytes().fmt({}).chunk("junk", pcm16(ramp(8, 3))).bytes()},
        {"file cut before the data header", Bytes(original.begin(), original.begin() + 38)},
        {"data size turned negative", WaveBytes().fmt({}).data(pcm16(ramp(8, 3)), 0xFFFFFFF0u).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(original);
        ASSERT_EQ(o.code, waveOpenOk);
        o.file.rewrite(c.changed);
        EXPECT_EQ(o.reader.countFrames(), 0);
    }
}

TEST(WaveSeek, TargetsFramesFromTheStartOfTheData) {
    Opened o(WaveBytes().fmt({}).chunk("junk", {1, 2, 3}).data(pcm16(ramp(10, 5))).bytes());
    ASSERT_EQ(o.code, waveOpenOk);
    // RIFF header, format chunk, junk chunk (8 of header, 3 of data, 1 pad byte) and data header:
    // the first frame is at byte 56.
    const int32_t dataStart = 12 + 24 + 12 + 8;
    EXPECT_EQ(o.reader.seekFrame(0), dataStart);
    // The data has 5 frames, so frame 5 is the end of the data: a valid target from which nothing
    // can be read.
    EXPECT_EQ(o.reader.seekFrame(5), dataStart + 5 * 4);
    float left[8], right[8];
    ASSERT_EQ(o.reader.readFrames(left, right, 8), 0);  // frame count: at dataEnd
    EXPECT_EQ(o.reader.seekFrame(3), dataStart + 12);
    ASSERT_EQ(o.reader.readFrames(left, right, 8), 2);
    // The read began at frame 3, so index 1 is frame 4, whose left sample is number 4 * 2 = 8.
    EXPECT_EQ(left[1], ramp(10, 5)[8] * WaveReader::factor16);
}

TEST(WaveSeek, FailedSeekMakesTheNextReadDeliverNothing) {
    Opened o(WaveBytes().fmt({}).data(pcm16(ramp(10, 5))).bytes());
    ASSERT_EQ(o.code, waveOpenOk);
    o.reader.seekFrame(1);
    // 44 - 1000 * 4 is below zero, a position no file has, so the seek reports a negative result.
    EXPECT_LT(o.reader.seekFrame(-1000), 0);
    float left[4], right[4];
    EXPECT_EQ(o.reader.readFrames(left, right, 4), 0);
    o.reader.seekFrame(0);
    // The failure does not last: a good seek makes the reader usable again.
    EXPECT_EQ(o.reader.readFrames(left, right, 4), 4);
}

TEST(WaveSeek, WithoutAFileMovesNothing) {
    WaveReader reader;
    EXPECT_EQ(reader.seekFrame(7), 0);  // no data start, no block alignment yet
    EXPECT_EQ(reader.countFrames(), 0);
}

struct DecodeCase {
    const char* name;
    FormatFields format;
    Bytes data;
    std::vector<uint32_t> left;  // expected bit patterns
    std::vector<uint32_t> right;
};

TEST(WaveRead, DecodesTheQuotedValues) {
    // Full scale is 32766 for 16 bits and 8388606 for 24, so these give exactly 1.0 and the
    // extremes go slightly past it. The raw 24-bit bytes are low byte first: FE FF 7F is 8388606,
    // 00 00 80 is -8388608 and FF FF FF is -1. Mono samples must appear on both sides.
    const DecodeCase cases[] = {
        {"16-bit mono extremes", {.channelCount = 1}, pcm16({0x7FFF, -0x8000, 0}),
         {bits(1.0000305f), bits(-1.000061f), 0}, {bits(1.0000305f), bits(-1.000061f), 0}},
        {"16-bit stereo full scale", {}, pcm16({32766, -32766}), {bits(1.0f)}, {bits(-1.0f)}},
        {"24-bit mono", {.channelCount = 1, .bitsPerSample = 24},
         Bytes{0xFE, 0xFF, 0x7F, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00},
         {bits(1.0f), bits(1.0000001f), bits(-1.0000002f), bits(-WaveReader::factor24), bits(WaveReader::factor24)},
         {bits(1.0f), bits(1.0000001f), bits(-1.0000002f), bits(-WaveReader::factor24), bits(WaveReader::factor24)}},
        {"24-bit stereo", {.bitsPerSample = 24}, pcm24({8388606, -8388606, 1, -1}),
         {bits(1.0f), bits(WaveReader::factor24)}, {bits(-1.0f), bits(-WaveReader::factor24)}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(WaveBytes().fmt(c.format).data(c.data).bytes());
        ASSERT_EQ(o.code, waveOpenOk);
        float left[8], right[8];
        // Fatal on purpose: the buffers are not initialised, so a short read must not get as far
        // as the comparison.
        ASSERT_EQ(o.reader.readFrames(left, right, 8), int32_t(c.left.size()));
        for (size_t k = 0; k < c.left.size(); ++k) {
            EXPECT_EQ(bits(left[k]), c.left[k]) << k;
            EXPECT_EQ(bits(right[k]), c.right[k]) << k;
        }
    }
}

// Playback runs under rounding toward zero; the decode must follow the
// caller's rounding in the vector and scalar paths alike.
TEST(WaveRead, MultipliesUnderTheCallersRounding) {
    std::vector<int32_t> samples;
    // 21 frames are not a multiple of 4, 8 or 16, so a decoder working in groups of such a width
    // has some left over for its scalar path.
    for (int i = 0; i < 21; ++i) samples.insert(samples.end(), {32766, 32767});
    Opened o(WaveBytes().fmt({}).data(pcm16(samples)).bytes());
    ASSERT_EQ(o.code, waveOpenOk);
    float left[21], right[21];
    const int saved = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
    const int32_t got = o.reader.readFrames(left, right, 21);
    // Restored before the next assertion, since a fatal one would leave the test with the changed
    // rounding still in force for later tests.
    std::fesetround(saved);
    ASSERT_EQ(got, 21);
    for (int k = 0; k < 21; ++k) {
        // Rounding to nearest gives 1.0 for 32766; toward zero it gives the next float below,
        // 0x3F7FFFFF. The other sample drops by one last bit in the same way, from 0x3F800100 to
        // 0x3F8000FF.
        EXPECT_EQ(bits(left[k]), 0x3F7FFFFFu) << k;
        EXPECT_EQ(bits(right[k]), 0x3F8000FFu) << k;
    }
}

TEST(WaveRead, NeverDecodesPastTheDataChunk) {
    const FormatFields s16{};
    struct Case {
        const char* name;
        Bytes file;
        int32_t firstFrame;
        int32_t frames;
    };
    // Seven samples are 14 bytes, so 3 whole frames and half of one that must not be completed
    // from the LIST header. Nine samples are 18 bytes, or 4 whole frames, of which 3 remain from
    // frame 1 on. Frame 500 is far beyond a file that claims 4096 bytes but holds 16.
    const Case cases[] = {
        {"ten frames then a sampler chunk", WaveBytes().fmt(s16).data(pcm16(ramp(20, 3))).smpl(1, 0, 9).bytes(), 0, 10},
        {"ten frames then another chunk", WaveBytes().smpl(1, 0, 9).fmt(s16).data(pcm16(ramp(20, 3))).chunk("LIST", Bytes(64, 9)).bytes(), 0, 10},
        {"block starting at the end of the data", WaveBytes().fmt(s16).data(pcm16(ramp(20, 3))).chunk("LIST", Bytes(64, 9)).bytes(), 10, 0},
        {"half a frame at the end", WaveBytes().fmt(s16).data(pcm16(ramp(7, 3))).chunk("LIST", Bytes(64, 9)).bytes(), 0, 3},
        {"file ends inside the claimed data", WaveBytes().fmt(s16).data(pcm16(ramp(9, 3)), 4096).bytes(), 1, 3},
        {"block starting past the end of the file", WaveBytes().fmt(s16).data(pcm16(ramp(8, 3)), 4096).bytes(), 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(c.file);
        ASSERT_EQ(o.code, waveOpenOk);
        // 9.0 is far outside what the decoder can produce, about -1 to 1, so any slot written by
        // mistake shows.
        std::vector<float> left(1024, 9.0f), right(1024, 9.0f);
        o.reader.seekFrame(c.firstFrame);
        ASSERT_EQ(o.reader.readFrames(left.data(), right.data(), 1024), c.frames);
        EXPECT_EQ(left[c.frames], 9.0f);  // nothing written beyond the frames delivered
        EXPECT_EQ(right[c.frames], 9.0f);
    }
}

// A block alignment other than the samples' size: frame k is decoded from
// byte k * blockAlign, and only frames whose samples are all inside the
// valid bytes count, never more than asked for.
TEST(WaveRead, FollowsAnyBlockAlignment) {
    const Bytes data = pcm16({100, 200, 300, 400, 500, 600, 700, 800, 900});  // 18 bytes
    struct Case {
        const char* name;
        FormatFields format;
        std::vector<int32_t> left;
        std::vector<int32_t> right;
    };
    // With 18 bytes, mono frames 4 apart start at 0, 4, 8, 12 and 16, and the last still has its 2
    // bytes: 5 frames. Stereo frames 6 apart start at 0, 6 and 12. With a block alignment of 2,
    // the 8 frames asked for span only 8 * 2 = 16 bytes, and the last stereo frame that fits in
    // them starts at byte 12, so 7 come back.
    const Case cases[] = {
        {"mono, blockAlign 4", {.channelCount = 1, .blockAlign = 4}, {100, 300, 500, 700, 900}, {100, 300, 500, 700, 900}},
        {"stereo, blockAlign 6", {.blockAlign = 6}, {100, 400, 700}, {200, 500, 800}},
        {"stereo, blockAlign 2: frames overlap", {.blockAlign = 2}, {100, 200, 300, 400, 500, 600, 700}, {200, 300, 400, 500, 600, 700, 800}},
        {"mono, blockAlign 0", {.channelCount = 1, .blockAlign = 0}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(WaveBytes().fmt(c.format).data(data).bytes());
        ASSERT_EQ(o.code, waveOpenOk);
        std::vector<float> left(8, 9.0f), right(8, 9.0f);
        o.reader.seekFrame(0);
        ASSERT_EQ(o.reader.readFrames(left.data(), right.data(), 8), int32_t(c.left.size()));
        for (size_t k = 0; k < c.left.size(); ++k) {
            EXPECT_EQ(left[k], c.left[k] * WaveReader::factor16) << k;
            EXPECT_EQ(right[k], c.right[k] * WaveReader::factor16) << k;
        }
        EXPECT_EQ(left[c.left.size()], 9.0f);
    }
}

// The raw block is made once for a full window whatever the first request,
// and only a larger request makes another.
TEST(WaveRead, RawBlockKeepsItsCapacity) {
    // 8192 samples are 4096 stereo frames, more than the largest request of 3000, so each positive
    // request can be met in full.
    const Bytes file = WaveBytes().fmt({}).data(pcm16(ramp(8192, 7))).bytes();
    struct Case {
        const char* name;
        std::vector<int32_t> requests;
        int allocations;
    };
    // The first row shows that a request for 10 frames already makes room for 1024. In the third,
    // 3000 frames need a second block, which then serves both later requests. Zero and negative
    // requests must return before allocating.
    const Case cases[] = {
        {"a small first request", {10, 1024, 1023, 1024, 1}, 1},
        {"refills of 1024 and 1023 frames", {1024, 1023, 1023, 1024}, 1},
        {"a larger request, then smaller ones", {1024, 3000, 1024, 3000}, 2},
        {"nothing asked for", {0, -5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(file);
        ASSERT_EQ(o.code, waveOpenOk);
        std::vector<float> left(4096), right(4096);
        // Taken after the file is open, so only what the reads allocate is counted.
        const int before = nothrowArrayAllocations;
        for (int32_t frames : c.requests) {
            o.reader.seekFrame(0);
            EXPECT_EQ(o.reader.readFrames(left.data(), right.data(), frames), std::max(frames, 0));
        }
        EXPECT_EQ(nothrowArrayAllocations - before, c.allocations);
    }
}

// A block that cannot be allocated delivers nothing and writes nothing; the
// block the reader already had goes on serving what fits.
TEST(WaveRead, FailedAllocationKeepsTheOldBlock) {
    Opened o(WaveBytes().fmt({}).data(pcm16(ramp(8192, 7))).bytes());
    ASSERT_EQ(o.code, waveOpenOk);
    std::vector<float> left(4096, 9.0f), right(4096, 9.0f);
    failNextNothrowArray = true;
    EXPECT_EQ(o.reader.readFrames(left.data(), right.data(), 1024), 0);  // no block yet
    EXPECT_EQ(left[0], 9.0f);
    // The failed read promises nothing about the file pointer, so the test sets it again.
    o.reader.seekFrame(0);
    EXPECT_EQ(o.reader.readFrames(left.data(), right.data(), 1024), 1024);
    // 3000 frames exceed the block made for 1024, so this read has to allocate and meets the
    // failure.
    failNextNothrowArray = true;
    o.reader.seekFrame(0);
    // `left` already holds decoded samples, so a fresh buffer is needed to show that nothing was
    // written.
    std::vector<float> untouched(4096, 9.0f);
    EXPECT_EQ(o.reader.readFrames(untouched.data(), right.data(), 3000), 0);
    EXPECT_EQ(untouched[0], 9.0f);
    const int before = nothrowArrayAllocations;
    o.reader.seekFrame(4);
    ASSERT_EQ(o.reader.readFrames(left.data(), right.data(), 1023), 1023);
    // Frame 4 starts at sample 8, which is 8 * 7 - 15000 = -14944.
    EXPECT_EQ(left[0], ramp(8192, 7)[8] * WaveReader::factor16);
    // No new allocation: the 1023 frames were served from the block that was there before the
    // failed request.
    EXPECT_EQ(nothrowArrayAllocations, before);
}

}  // namespace
