// The block decoders against a plain per-sample formula, over every length
// that exercises the vector paths and their tails.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "wave/frame_decoder.h"
#include "wave/wave_reader.h"

namespace {

// Runs decodeFrames16 and decodeFrames24 over a block of pseudo-random bytes, the same on each run
// because the seed is fixed, and holds each float against a plain formula: join the little-endian
// bytes, extend the sign, multiply once by WaveReader's factor. A separate table checks
// wholeFrames, which tells how many frames fit in a number of valid bytes.
int32_t expected16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
int32_t expected24(const uint8_t* p) {
    const int32_t u = p[0] | p[1] << 8 | p[2] << 16;
    return u >= 0x800000 ? u - 0x1000000 : u;
}

TEST(FrameDecoder, MatchesThePerSampleProductForEveryLengthAndLayout) {
    std::mt19937 random(12345);
    std::vector<uint8_t> block(64 * 6 + 16);
    for (auto& b : block) b = uint8_t(random());
    // Make sure the extremes are in there.
    const uint8_t extremes[] = {0xFF, 0x7F, 0x00, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0x80};
    // From offset 30 the packed 16-bit layouts read 32767, -32768, -1 and 0. In the packed 24-bit
    // layouts bytes 36 to 38 give 0x800000, which is -8388608.
    std::copy(std::begin(extremes), std::end(extremes), block.begin() + 30);

    struct Layout {
        int bytes;
        FrameLayout layout;
    };
    // Bytes per sample, then block alignment and channels. The last two layouts leave gaps between
    // frames (1 byte of 7, 3 of 5), so a decoder has to step by blockAlign.
    const Layout layouts[] = {{2, {4, 2}}, {2, {2, 1}}, {3, {6, 2}}, {3, {3, 1}}, {3, {7, 2}}, {2, {5, 1}}};
    for (const Layout& l : layouts) {
        for (int32_t frames = 0; frames <= 41; ++frames) {
            SCOPED_TRACE(testing::Message() << l.bytes * 8 << "-bit, blockAlign " << l.layout.blockAlign
                                            << ", channels " << l.layout.channelCount << ", frames " << frames);
            // The one extra element must still be 7.0 afterwards; at 0 frames that is element 0.
            std::vector<float> left(frames + 1, 7.0f), right(frames + 1, 7.0f);
            if (l.bytes == 2)
                decodeFrames16(block.data(), l.layout, frames, left.data(), right.data());
            else
                decodeFrames24(block.data(), l.layout, frames, left.data(), right.data());
            const float factor = l.bytes == 2 ? WaveReader::factor16 : WaveReader::factor24;
            for (int32_t k = 0; k < frames; ++k) {
                const uint8_t* frame = block.data() + k * l.layout.blockAlign;
                auto sample = [&](const uint8_t* p) {
                    return float(l.bytes == 2 ? expected16(p) : expected24(p)) * factor;
                };
                const float wantLeft = sample(frame);
                const float wantRight = l.layout.channelCount == 2 ? sample(frame + l.bytes) : wantLeft;
                // Comparing bits lets no rounding difference pass, and tells -0.0 from 0.0.
                ASSERT_EQ(std::bit_cast<uint32_t>(left[k]), std::bit_cast<uint32_t>(wantLeft)) << k;
                ASSERT_EQ(std::bit_cast<uint32_t>(right[k]), std::bit_cast<uint32_t>(wantRight)) << k;
            }
            EXPECT_EQ(left[frames], 7.0f);
            EXPECT_EQ(right[frames], 7.0f);
        }
    }
}

TEST(FrameDecoder, CountsFramesWhoseSamplesAreAllValid) {
    struct Case {
        int64_t validBytes;
        FrameLayout layout;
        int32_t bytesPerSample;
        int32_t wanted;
        int32_t frames;
    };
    // Frame k fits when k * blockAlign plus its samples' bytes is within validBytes. With 10
    // bytes, alignment 6 and 4 bytes of samples, frame 1 ends at 10, so 2 fit; with alignment 1,
    // frame 6 ends at 10, so 7 fit. The wanted count is the upper limit.
    const Case cases[] = {
        {4096, {4, 2}, 2, 1024, 1024}, {4095, {4, 2}, 2, 1024, 1023}, {3, {4, 2}, 2, 1024, 0},
        {0, {4, 2}, 2, 1024, 0},       {-1, {4, 2}, 2, 1024, 0},      {10, {0, 2}, 2, 1024, 0},
        {10, {6, 2}, 2, 8, 2},         {100, {1, 2}, 3, 8, 8},        {9, {3, 1}, 3, 0, 0},
        // Frames that overlap (a block alignment below the samples' size):
        // the last frame needs its samples' bytes, not a block's.
        {10, {1, 2}, 2, 10, 7},        {13, {1, 2}, 2, 10, 10},       {12, {1, 2}, 2, 10, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wholeFrames(c.validBytes, c.layout, c.bytesPerSample, c.wanted), c.frames)
            << c.validBytes << " bytes, blockAlign " << c.layout.blockAlign;
}

}  // namespace
