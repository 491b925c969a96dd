#include "wave/frame_decoder.h"

#include <bit>
#include <cstddef>


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(std::bit_cast<uint32_t>(factor16) == 0x38000200u, "1/32766");
static_assert(std::bit_cast<uint32_t>(factor24) == 0x34000002u, "1/8388606");

namespace {

int32_t sample16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Three bytes placed in the upper three bytes of a word, then shifted right
// arithmetically: the sign comes from bit 23.
int32_t sample24(const uint8_t* p) {
    uint32_t word = (uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24);
    return static_cast<int32_t>(word) >> 8;
}

// Frames from `first` to `frames` - 1, one at a time, for any block alignment.
template <int32_t (*sample)(const uint8_t*), int bytesPerSample>
void decodeEach(const uint8_t* block, FrameLayout layout, int32_t first, int32_t frames,
                float* left, float* right, float factor) {
    const std::size_t stride = static_cast<std::size_t>(layout.blockAlign);
    const bool stereo = layout.channelCount == 2;
    for (int32_t k = first; k < frames; ++k) {
        const uint8_t* frame = block + static_cast<std::size_t>(k) * stride;
        const float l = static_cast<float>(sample(frame)) * factor;
        left[k] = l;
        right[k] = stereo ? static_cast<float>(sample(frame + bytesPerSample)) * factor : l;
    }
}

#if defined(__SSE2__)
// The conversion of these integers to float is exact, and _mm_mul_ps rounds
// each product once under the current rounding mode, exactly like the scalar
// multiplication above, so both paths give the same bits.

// Four packed 16-bit stereo frames (16 bytes at p) into left[0 .. 3] and right[0 .. 3].
[[gnu::always_inline]] inline void stereo16x4(const uint8_t* p, __m128 factor, float* left, float* right) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
    const __m128i r = _mm_srai_epi32(v, 16);
    _mm_storeu_ps(left, _mm_mul_ps(_mm_cvtepi32_ps(l), factor));
    _mm_storeu_ps(right, _mm_mul_ps(_mm_cvtepi32_ps(r), factor));
}

// Packed frames, 16-bit stereo: eight frames (32 bytes) at a time, then four;
// the stores bound the loop, and eight at a time halves the loop's own work.
int32_t decodeStereo16(const uint8_t* block, int32_t frames, float* left, float* right) {
    const __m128 factor = _mm_set1_ps(factor16);
    int32_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        stereo16x4(block + 4 * k, factor, left + k, right + k);
        stereo16x4(block + 4 * k + 16, factor, left + k + 4, right + k + 4);
    }
    if (k + 4 <= frames) {
        stereo16x4(block + 4 * k, factor, left + k, right + k);
        k += 4;
    }
    return k;
}

// Packed frames, 16-bit mono: eight frames (16 bytes) at a time.
int32_t decodeMono16(const uint8_t* block, int32_t frames, float* left, float* right) {
    const __m128 factor = _mm_set1_ps(factor16);
    int32_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 2 * k));
        const __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)),
                                     factor);
        const __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)),
                                     factor);
        _mm_storeu_ps(left + k, lo);
        _mm_storeu_ps(left + k + 4, hi);
        _mm_storeu_ps(right + k, lo);
        _mm_storeu_ps(right + k + 4, hi);
    }
    return k;
}

// Four 24-bit samples from the 12 bytes at p (16 bytes are loaded): sample i
// is moved into the upper three bytes of lane i by a byte shift of i + 1, and
// the arithmetic shift by 8 then drops the lane's low byte and extends the sign.
__m128i unpack24x4(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lane0 = _mm_setr_epi32(-1, 0, 0, 0);
    const __m128i lane1 = _mm_setr_epi32(0, -1, 0, 0);
    const __m128i lane2 = _mm_setr_epi32(0, 0, -1, 0);
    const __m128i lane3 = _mm_setr_epi32(0, 0, 0, -1);
    const __m128i placed = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_slli_si128(v, 1), lane0),
                     _mm_and_si128(_mm_slli_si128(v, 2), lane1)),
        _mm_or_si128(_mm_and_si128(_mm_slli_si128(v, 3), lane2),
                     _mm_and_si128(_mm_slli_si128(v, 4), lane3)));
    return _mm_srai_epi32(placed, 8);
}

// Two 24-bit stereo frames, one in each 64-bit half: the 8 bytes at p and at
// p + 6 (2 bytes past the second frame are loaded).
__m128i twoFrames24(const uint8_t* p) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 6)));
}

// Packed frames, 24-bit stereo: four frames (24 bytes) at a time, while the
// last 8-byte load stays inside the frames. In each 64-bit half the left
// sample is bits 0-23 and the right one bits 24-47: shifted up by 8, the left
// sample fills the upper three bytes of the low 32-bit lane; shifted down by
// 16, so does the right one. The arithmetic shift by 8 then extends the sign.
int32_t decodeStereo24(const uint8_t* block, int32_t frames, float* left, float* right) {
    const __m128 factor = _mm_set1_ps(factor24);
    const int64_t bytes = int64_t{frames} * 6;
    int32_t k = 0;
    for (; int64_t{k} * 6 + 26 <= bytes; k += 4) {
        const uint8_t* p = block + static_cast<std::size_t>(k) * 6;
        const __m128i x = twoFrames24(p);       // frames k, k + 1
        const __m128i y = twoFrames24(p + 12);  // frames k + 2, k + 3
        const __m128 l = _mm_shuffle_ps(_mm_castsi128_ps(_mm_slli_epi64(x, 8)),
                                        _mm_castsi128_ps(_mm_slli_epi64(y, 8)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r = _mm_shuffle_ps(_mm_castsi128_ps(_mm_srli_epi64(x, 16)),
                                        _mm_castsi128_ps(_mm_srli_epi64(y, 16)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128i ls = _mm_srai_epi32(_mm_castps_si128(l), 8);
        const __m128i rs = _mm_srai_epi32(_mm_castps_si128(r), 8);
        _mm_storeu_ps(left + k, _mm_mul_ps(_mm_cvtepi32_ps(ls), factor));
        _mm_storeu_ps(right + k, _mm_mul_ps(_mm_cvtepi32_ps(rs), factor));
    }
    return k;
}

// Packed frames, 24-bit mono: four frames (12 bytes) at a time.
int32_t decodeMono24(const uint8_t* block, int32_t frames, float* left, float* right) {
    const __m128 factor = _mm_set1_ps(factor24);
    const int64_t bytes = int64_t{frames} * 3;
    int32_t k = 0;
    for (; int64_t{k} * 3 + 16 <= bytes; k += 4) {
        const __m128 v =
            _mm_mul_ps(_mm_cvtepi32_ps(unpack24x4(block + static_cast<std::size_t>(k) * 3)), factor);
        _mm_storeu_ps(left + k, v);
        _mm_storeu_ps(right + k, v);
    }
    return k;
}
#else
int32_t decodeStereo16(const uint8_t*, int32_t, float*, float*) { return 0; }
int32_t decodeMono16(const uint8_t*, int32_t, float*, float*) { return 0; }
int32_t decodeStereo24(const uint8_t*, int32_t, float*, float*) { return 0; }
int32_t decodeMono24(const uint8_t*, int32_t, float*, float*) { return 0; }
#endif

}  // namespace

int32_t wholeFrames(int64_t validBytes, FrameLayout layout, int32_t bytesPerSample,
                    int32_t wanted) {
    if (layout.blockAlign <= 0 || wanted <= 0) return 0;
    const int64_t sampleBytes = int64_t{bytesPerSample} * (layout.channelCount == 2 ? 2 : 1);
    if (validBytes < sampleBytes) return 0;
    // A read that delivered every frame wanted, as nearly every one does: no
    // division (a call into the runtime on 32-bit builds).
    if (validBytes - sampleBytes >= int64_t{layout.blockAlign} * (wanted - 1)) return wanted;
    const int64_t frames = (validBytes - sampleBytes) / layout.blockAlign + 1;
    return frames < wanted ? static_cast<int32_t>(frames) : wanted;
}

void decodeFrames16(const uint8_t* block, FrameLayout layout, int32_t frames, float* left,
                    float* right) {
    int32_t done = 0;
    if (layout.channelCount == 2 && layout.blockAlign == 4)
        done = decodeStereo16(block, frames, left, right);
    else if (layout.channelCount != 2 && layout.blockAlign == 2)
        done = decodeMono16(block, frames, left, right);
    decodeEach<sample16, 2>(block, layout, done, frames, left, right, factor16);
}

void decodeFrames24(const uint8_t* block, FrameLayout layout, int32_t frames, float* left,
                    float* right) {
    int32_t done = 0;
    if (layout.channelCount == 2 && layout.blockAlign == 6)
        done = decodeStereo24(block, frames, left, right);
    else if (layout.channelCount != 2 && layout.blockAlign == 3)
        done = decodeMono24(block, frames, left, right);
    decodeEach<sample24, 3>(block, layout, done, frames, left, right, factor24);
}
