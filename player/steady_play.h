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

#include "player/sample_player.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The positions the window serves without a refill.
inline PositionSpan windowSpan(const SamplePlayer& p) {
    const SampleWindow::Span served = p.window.served();
    return {static_cast<double>(served.first), static_cast<double>(served.end)};
}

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
// The positions a run computes lie inside the span or a few steps beyond it
// (the run looks up to eight ahead): below 9 * 2^(e + 1) < 2^(e + 5) in
// magnitude, where 2^e is the power of two at or below the largest of the
// four magnitudes. So it suffices that the position and the step are whole
// multiples of 2^(e - 48). For a magnitude x below 2^(e + 1) that is so
// exactly when (x + 2^(e + 4)) - 2^(e + 4) gives x back in any rounding:
// the sum then needs no bit below 2^(e - 48), which is the last one a double
// of that size holds, and otherwise it loses one.
//
// Inline and in vector registers: out of line, on 32-bit x86, a call that
// took the four doubles through the stack and read their bits back in
// halves made a block of 16 much slower in some placements of the code and
// the stack, which change from one run of the benchmark to the next
// (bench/NOTES.md has the figures).
inline bool advancesExactly(double position, double step, PositionSpan span) {
#if defined(__SSE2__)
    const __m128d signless = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d exponentOnly = _mm_castsi128_pd(_mm_set1_epi64x(0x7FF0000000000000));
    const __m128d moving = _mm_and_pd(_mm_set_pd(step, position), signless);
    const __m128d bounds = _mm_and_pd(_mm_set_pd(span.hi, span.lo), signless);
    __m128d largest = _mm_max_pd(moving, bounds);
    largest = _mm_max_sd(largest, _mm_unpackhi_pd(largest, largest));
    const double top = _mm_cvtsd_f64(largest);
    // Not a number, infinite, zero or below the normal range: no run is
    // taken four at a time (zero everywhere needs none).
    if (!(top >= 0x1p-1022 && top <= 0x1.fffffffffffffp1023)) return false;
    const __m128d rounder = _mm_mul_pd(_mm_and_pd(_mm_unpacklo_pd(largest, largest), exponentOnly), _mm_set1_pd(16.0));
    const __m128d back = _mm_sub_pd(_mm_add_pd(moving, rounder), rounder);
    return _mm_movemask_pd(_mm_cmpeq_pd(back, moving)) == 3;
#else
    (void)position, (void)step, (void)span;
    return false;
#endif
}

// Plays samples k, k + 1, ... (at most `count`) while the position lies in
// `span`: the window's interpolation into Output L and R, the advance, and the
// File Pos and Play Length outputs. Returns the number of samples played.
// The span comes by reference: on 32-bit x86 a copy goes through the stack
// as one 16-byte load of two 8-byte stores, which waits for both to complete.
int32_t playWindowRun(SamplePlayer& p, int32_t k, int32_t count, const PositionSpan& span);

}  // namespace engine
