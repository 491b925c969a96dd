// Steady play: the stretch of a block in which nothing but the position
// changes. When every input sample repeats the bits of the one before it,
// play is on, File Pos has not moved and Pitch asks for no rate update, each
// sample's range, edge and gate steps give what they gave for the sample
// before, so a sample comes down to the interpolated read, the advance and
// the four outputs. The engines run such samples in one tight loop for as
// long as the position stays inside a span where the full steps would do
// nothing else either (no refill, no range end, no wrap, no seam dip), and
// take every other sample through their full steps. Both ways give the same
// bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "player/sample_player.h"

namespace engine {

// Positions p with lo <= p < hi.
struct PositionSpan {
    double lo;
    double hi;
};

// Inline, as windowSpan below: a process call takes a few of them, and a call
// that returns the pair through memory costs more than the comparisons.
inline PositionSpan intersect(PositionSpan a, PositionSpan b) {
    return {a.lo > b.lo ? a.lo : b.lo, a.hi < b.hi ? a.hi : b.hi};
}

// The smallest k in [start, end] such that, in every input stream, the
// samples k ... end - 1 all hold the bits of sample end - 1.
int32_t steadyInputsFrom(const SamplePlayer& p, int32_t start, int32_t end);

// True when sample k, with inputs that the samples after it repeat, leaves
// the Rewind, Gate, File Pos and Pitch state as it finds it: its Rewind and
// Gate samples hold the bits of the previous ones, play is on and stays on,
// File Pos has not moved and Pitch asks for no rate update.
bool playsSteadily(const SamplePlayer& p, int32_t k);

// The positions the window serves without a refill.
inline PositionSpan windowSpan(const SamplePlayer& p) {
    const SampleWindow::Span served = p.window.served();
    return {static_cast<double>(served.first), static_cast<double>(served.end)};
}

namespace detail {

constexpr int zeroLowestBit = 1 << 20;  // zero is a multiple of every power of two

// x is a whole multiple of 2^lowestBitExponent(x).
inline int lowestBitExponent(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0) return fraction == 0 ? zeroLowestBit : -1074 + __builtin_ctzll(fraction);
    return biased - 1075 + __builtin_ctzll(fraction | (uint64_t{1} << 52));
}

// |x| < 2^(magnitudeExponent(x) + 1) for every finite x; infinity and NaN
// give 1024, beyond every bound below.
inline int magnitudeExponent(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<int>((bits >> 52) & 0x7FF) - 1023;
}

}  // namespace detail

// True when every advance of a run from `position` by `step` inside `span`
// is exact: every position it computes is a whole multiple of one power of
// two q (the lower of the lowest set bits of the position and the step) and
// lies below 2^53 q in magnitude, so it is exactly a double. The position
// after k advances is then position + k * step however the additions are
// grouped, and a run need not wait for one addition before the next. The
// position starts at a float (a range bound) or at the product of two, and
// the step is a float, so in play this holds until the position has grown
// some millions of times past its lowest bit.
//
// Inline, so that its values stay in registers: out of line, on 32-bit x86,
// the call with its four doubles on the stack made a block of 16 take twice
// as long in some placements of the code and the stack (random from one run
// of the benchmark to the next).
//
// The positions a run computes lie inside the span or a few steps beyond it
// (the run looks up to eight ahead), below 9 * 2^(largest + 1) < 2^(largest
// + 5) in magnitude.
inline bool advancesExactly(double position, double step, PositionSpan span) {
    int largest = detail::magnitudeExponent(position);
    const int others[] = {detail::magnitudeExponent(step), detail::magnitudeExponent(span.lo),
                          detail::magnitudeExponent(span.hi)};
    for (const int e : others) largest = largest > e ? largest : e;
    const int positionBit = detail::lowestBitExponent(position), stepBit = detail::lowestBitExponent(step);
    const int lowest = positionBit < stepBit ? positionBit : stepBit;
    return largest + 5 <= 53 + lowest;
}

// Plays samples k, k + 1, ... (at most `count`) while the position lies in
// `span`: the window's interpolation into Output L and R, the advance, and the
// File Pos and Play Length outputs. Returns the number of samples played.
int32_t playWindowRun(SamplePlayer& p, int32_t k, int32_t count, PositionSpan span);

}  // namespace engine
