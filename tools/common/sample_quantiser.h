// SampleQuantiser: float samples (full scale ±1.0) to 16- or 24-bit PCM
// integers, rounded to nearest, with the count of samples that had to be
// clipped. With dither, TPDF noise of ±1 LSB (the sum of two uniform values
// of ±0.5 LSB) is added before rounding; its generator starts from a fixed
// seed, so the same input always gives the same integers.
#pragma once

#include <cstdint>
#include <span>

namespace quillotron {

class SampleQuantiser {
public:
    static constexpr uint64_t fixedSeed = 0x5157494C4C4F5452ull;

    // `bits`: 16 or 24.
    SampleQuantiser(int bits, bool dither, uint64_t seed = fixedSeed);

    int32_t operator()(float sample);
    void quantise(std::span<const float> samples, std::span<int32_t> out);

    int bits() const { return bitCount; }
    // Samples beyond full scale (above 1.0 or below -1.0), set to the
    // nearest end of the integer range. NaN counts as clipped and becomes 0.
    int64_t clippedSamples() const { return clipped; }

private:
    int bitCount;
    bool dither;
    uint64_t state;
    double scale;     // 2^(bits-1)
    double highest;   // scale - 1
    int64_t clipped = 0;
};

}  // namespace quillotron
