// Helpers for expected values: the float a real number truncates to.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// The float nearest to d in the direction of zero (d is exact or carries far
// more precision than a float, so the test's own rounding does not matter).
inline float towardZero(double d) {
    float f = static_cast<float>(d);
    if (std::fabs(static_cast<double>(f)) > std::fabs(d)) f = std::nextafter(f, 0.0f);
    return f;
}

inline uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
