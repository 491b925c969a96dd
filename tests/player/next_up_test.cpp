// engine::nextUp gives the bits std::nextafter(x, +infinity) gives, on the
// values where the bit pattern changes meaning (zeros, the subnormal and
// normal edges, the largest finite, the infinities, NaN) and on random ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "player/engine_steps.h"

namespace {

using limits = std::numeric_limits<double>;

uint64_t bitsOf(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

double fromBits(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

void expectAsNextafter(double x) {
    const double want = std::nextafter(x, limits::infinity());
    const double got = engine::nextUp(x);
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << "x bits " << std::hex << bitsOf(x);
    } else {
        EXPECT_EQ(bitsOf(got), bitsOf(want)) << "x = " << x << ", bits " << std::hex << bitsOf(x);
    }
}

TEST(NextUp, MatchesNextafterOnSpecialValues) {
    const double specials[] = {0.0,
                               -0.0,
                               limits::denorm_min(),
                               -limits::denorm_min(),
                               fromBits(0x000FFFFFFFFFFFFFu),  // largest subnormal
                               -fromBits(0x000FFFFFFFFFFFFFu),
                               limits::min(),
                               -limits::min(),
                               1.0,
                               -1.0,
                               std::nextafter(1.0, 0.0),
                               limits::max(),
                               -limits::max(),
                               limits::infinity(),
                               -limits::infinity(),
                               limits::quiet_NaN(),
                               -limits::quiet_NaN(),
                               fromBits(0x7FF0000000000001u),  // signalling NaN
                               1023.0,
                               -4096.5};
    for (const double x : specials) expectAsNextafter(x);
}

TEST(NextUp, MatchesNextafterOnRandomBitsAndWidenedFloats) {
    std::mt19937_64 random(20261224);
    for (int i = 0; i < 200000; ++i) expectAsNextafter(fromBits(random()));
    // The engines take it of float range bounds widened to double.
    std::uniform_real_distribution<float> frames(-1.0f, 3e6f);
    for (int i = 0; i < 20000; ++i) expectAsNextafter(static_cast<double>(frames(random)));
}

}  // namespace
