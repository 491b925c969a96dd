// The bits of a double, and the double of some bits. The engines take the
// bits of a range bound on every call (engine::nextUp), and of every sample's
// seam distance (engine::magnitude). And the bits of a float: an input
// sample repeats another only when all its bits do.
//
// On 32-bit x86 a double lives in a vector register and its bits in two
// general ones. Through memory, the 64-bit load of a double stored as two
// 32-bit halves cannot take its data from the stores still in flight: it
// waits until both have completed, much longer than the arithmetic. So there
// both ways go through the vector register, half by half.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__i386__)
#include <emmintrin.h>
#endif

namespace engine {

inline uint64_t bitsOfDouble(double x) {
#if defined(__SSE2__) && defined(__i386__)
    const __m128i v = _mm_castpd_si128(_mm_set_sd(x));
    const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0x55)));
    return uint64_t{high} << 32 | low;
#else
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
#endif
}

inline double doubleOfBits(uint64_t bits) {
#if defined(__SSE2__) && defined(__i386__)
    const __m128i low = _mm_cvtsi32_si128(static_cast<int32_t>(static_cast<uint32_t>(bits)));
    const __m128i high = _mm_cvtsi32_si128(static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
    return _mm_cvtsd_f64(_mm_castsi128_pd(_mm_unpacklo_epi32(low, high)));
#else
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
#endif
}

inline uint32_t bitsOfFloat(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

}  // namespace engine
