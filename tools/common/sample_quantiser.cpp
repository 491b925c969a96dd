#include "tools/common/sample_quantiser.h"

#include <algorithm>
#include <cmath>

namespace quillotron {

namespace {

// splitmix64: small, fast and the same on every build; the top 53 bits
// make a double exactly, and so does their difference from 0.5.
inline double nextUniform(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53 - 0.5;
}

// Rounds half away from zero, the same in every rounding mode, for
// |value| < 2^31: the truncation toward zero and the difference from it
// are exact. Without branches: with dither, which way a sample rounds is
// a coin's toss.
inline int64_t roundHalfAway(double value) {
    // Truncated as a 32-bit integer: one instruction on 32-bit x86 too.
    const int32_t whole = static_cast<int32_t>(value);
    const double rest = value - static_cast<double>(whole);
    return int64_t{whole} + int64_t{rest >= 0.5} - int64_t{rest <= -0.5};
}

struct QuantiserState {
    double scale;
    int64_t lowest, top;  // the ends of the integer range
    bool dither;
    uint64_t& state;
    int64_t& clipped;

    int32_t operator()(float sample) const {
        if (std::isnan(sample)) {
            ++clipped;
            return 0;
        }
        if (sample > 1.0f || sample < -1.0f) ++clipped;
        double value = static_cast<double>(sample) * scale;
        if (dither) {
            // Each a multiple of 2^-53 below 0.5 in size: their sum is exact.
            const double first = nextUniform(state);
            value += first + nextUniform(state);
        }
        // +1.0 and what dither pushes past either end land on the nearest end.
        if (!(std::fabs(value) < 0x1.0p31)) return static_cast<int32_t>(value > 0.0 ? top : lowest);
        return static_cast<int32_t>(std::clamp(roundHalfAway(value), lowest, top));
    }
};

}  // namespace

SampleQuantiser::SampleQuantiser(int bits, bool withDither, uint64_t seed)
    : bitCount(bits),
      dither(withDither),
      state(seed),
      scale(std::ldexp(1.0, bits - 1)),
      highest(std::ldexp(1.0, bits - 1) - 1.0) {}

int32_t SampleQuantiser::operator()(float sample) {
    return QuantiserState{scale, int64_t(-scale), int64_t(highest), dither, state, clipped}(sample);
}

void SampleQuantiser::quantise(std::span<const float> samples, std::span<int32_t> out) {
    // The state in locals, so that the loop keeps it in registers.
    uint64_t next = state;
    int64_t beyond = clipped;
    const QuantiserState one{scale, int64_t(-scale), int64_t(highest), dither, next, beyond};
    const size_t count = std::min(samples.size(), out.size());
    for (size_t i = 0; i < count; ++i) out[i] = one(samples[i]);
    state = next;
    clipped = beyond;
}

}  // namespace quillotron
