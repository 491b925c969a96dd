// Decoding of a raw block of 16- or 24-bit little-endian PCM frames into left
// and right float arrays. Each sample is converted to float (exactly) and
// multiplied by the format's scale factor in single precision, under whatever
// rounding the caller's floating-point state holds. A mono frame gives the
// same value in both arrays.
#pragma once

#include <cstdint>

// Scale factors: the floats nearest to 1/32766 and 1/8388606, so that 32766
// and 8388606 decode to exactly 1.0.
inline constexpr float factor16 = 3.0519441e-05f;  // bit pattern 0x38000200
inline constexpr float factor24 = 1.1920932e-07f;  // bit pattern 0x34000002

struct FrameLayout {
    int32_t blockAlign;    // bytes from one frame to the next
    int32_t channelCount;  // 2: left then right; anything else: mono
};

// The number of frames k, counted from 0 and at most `wanted`, whose samples
// (at byte k * blockAlign, `bytesPerSample` each) lie wholly within the first
// `validBytes` bytes of a block. 0 when blockAlign is 0.
int32_t wholeFrames(int64_t validBytes, FrameLayout layout, int32_t bytesPerSample, int32_t wanted);

// Decode `frames` frames from `block`; the caller has checked with
// wholeFrames that their samples lie inside the block.
void decodeFrames16(const uint8_t* block, FrameLayout layout, int32_t frames, float* left,
                    float* right);
void decodeFrames24(const uint8_t* block, FrameLayout layout, int32_t frames, float* left,
                    float* right);
