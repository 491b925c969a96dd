#include "tools/common/sample_quantiser.h"

#include <cmath>

namespace quillotron {

SampleQuantiser::SampleQuantiser(int bits, bool withDither, uint64_t seed)
    : bitCount(bits),
      dither(withDither),
      state(seed),
      scale(std::ldexp(1.0, bits - 1)),
      highest(std::ldexp(1.0, bits - 1) - 1.0) {}

// splitmix64: small, fast and the same on every build; the top 53 bits
// make a double exactly.
double SampleQuantiser::nextUniform() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53 - 0.5;
}

int32_t SampleQuantiser::operator()(float sample) {
    if (std::isnan(sample)) {
        ++clipped;
        return 0;
    }
    if (sample > 1.0f || sample < -1.0f) ++clipped;
    double value = static_cast<double>(sample) * scale;
    if (dither) value += nextUniform() + nextUniform();
    // Rounds half away from zero, the same in every rounding mode; +1.0 and
    // what dither pushes past either end land on the nearest end.
    const double rounded = std::round(value);
    if (rounded > highest) return static_cast<int32_t>(highest);
    if (rounded < -scale) return static_cast<int32_t>(-scale);
    return static_cast<int32_t>(rounded);
}

void SampleQuantiser::quantise(std::span<const float> samples, std::span<int32_t> out) {
    for (size_t i = 0; i < samples.size() && i < out.size(); ++i) out[i] = (*this)(samples[i]);
}

}  // namespace quillotron
