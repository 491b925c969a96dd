#include "player/steady_play.h"

#include <cmath>
#include <cstring>

#include "player/engine_steps.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {

namespace {

constexpr int32_t inputCount = 6;

bool sameBits(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

struct InputStreams {
    const float* stream[inputCount];
    uint32_t last[inputCount];  // the bits of each stream's last sample in the block
};

bool sampleRepeatsLast(const InputStreams& in, int32_t k) {
#pragma GCC unroll 6
    for (int32_t s = 0; s < inputCount; ++s) {
        uint32_t bits;
        std::memcpy(&bits, in.stream[s] + k, sizeof bits);
        if (bits != in.last[s]) return false;
    }
    return true;
}

#if defined(__SSE2__)
// True when samples k ... k + 7 of every stream hold its last sample's bits.
bool eightRepeatLast(const InputStreams& in, const __m128i* want, int32_t k) {
    __m128i same = _mm_set1_epi32(-1);
#pragma GCC unroll 6
    for (int32_t s = 0; s < inputCount; ++s) {
        const auto* at = reinterpret_cast<const __m128i*>(in.stream[s] + k);
        same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_loadu_si128(at), want[s]));
        same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_loadu_si128(at + 1), want[s]));
    }
    return _mm_movemask_epi8(same) == 0xFFFF;
}
#endif

}  // namespace

PositionSpan intersect(PositionSpan a, PositionSpan b) {
    return {a.lo > b.lo ? a.lo : b.lo, a.hi < b.hi ? a.hi : b.hi};
}

int32_t steadyInputsFrom(const SamplePlayer& p, int32_t start, int32_t end) {
    if (end - start < 1) return end;
    InputStreams in{{p.gateIn, p.rewindIn, p.filePosIn, p.startAdjIn, p.endAdjIn, p.pitchIn}, {}};
    for (int32_t s = 0; s < inputCount; ++s) std::memcpy(&in.last[s], in.stream[s] + end - 1, sizeof(uint32_t));
    int32_t k = end - 1;  // samples k ... end - 1 repeat the last sample
#if defined(__SSE2__)
    __m128i want[inputCount];
    for (int32_t s = 0; s < inputCount; ++s) want[s] = _mm_set1_epi32(static_cast<int32_t>(in.last[s]));
    while (k - 8 >= start && eightRepeatLast(in, want, k - 8)) k -= 8;
    // The first few samples of the block, by eight that overlap those found already.
    if (k > start && k - start < 8 && end - start >= 8 && eightRepeatLast(in, want, start)) k = start;
#endif
    while (k - 1 >= start && sampleRepeatsLast(in, k - 1)) --k;
    return k;
}

bool playsSteadily(const SamplePlayer& p, int32_t k) {
    const float gate = p.gateIn[k];
    return p.playing && sameBits(p.rewindIn[k], p.prevRewind) && sameBits(gate, p.prevGate) &&
           (gate != 0.0f || p.gateMode != gateOffOn) && p.filePosIn[k] == p.prevFilePos &&
           p.pitchIn[k] == p.prevPitch;
}

PositionSpan windowSpan(const SamplePlayer& p) {
    if (p.windowLeft == nullptr || p.windowRight == nullptr || p.windowEnd <= p.windowFirst) return {0.0, 0.0};
    return {static_cast<double>(p.windowFirst), static_cast<double>(p.windowEnd)};
}

namespace {

// The samples of one run: `ahead` tells whether the position has passed the
// bound it moves toward.
template <typename Ahead>
int32_t runSamples(SamplePlayer& p, int32_t k, int32_t count, double& position, Ahead inside) {
    const float* const left = p.windowLeft;
    const float* const right = p.windowRight;
    const double first = p.windowFirst;
    const double step = wide(p.increment);
    const double scale = wide(p.posScale);
    const float playLength = p.playLength;
    float* const outL = p.outL + k;
    float* const outR = p.outR + k;
    float* const filePosOut = p.filePosOut + k;
    float* const playLengthOut = p.playLengthOut + k;

    int32_t n = 0;
    do {
        const double d = position - first;
        const int32_t entry = static_cast<int32_t>(d);
        const double fraction = d - entry;
        outL[n] = interpolateEntry(left, entry, fraction);
        outR[n] = interpolateEntry(right, entry, fraction);
        position = position + step;
        filePosOut[n] = static_cast<float>(scale * position);
        playLengthOut[n] = playLength;
        ++n;
    } while (n < count && inside(position));
    return n;
}

}  // namespace

int32_t playWindowRun(SamplePlayer& p, int32_t k, int32_t count, PositionSpan span) {
    double position = p.position;
    const double step = wide(p.increment);
    // Inside the window every position is a finite number of at most 2^31,
    // and so is the next one with a finite step: the File Pos output needs
    // no test for a value that is not finite.
    if (count <= 0 || !(position >= span.lo && position < span.hi) || !std::isfinite(wide(p.posScale)) ||
        !std::isfinite(step))
        return 0;
    // The position moves one way only, so only the bound ahead is tested.
    const double hi = span.hi, lo = span.lo;
    const int32_t n = step > 0.0 ? runSamples(p, k, count, position, [hi](double at) { return at < hi; })
                                 : runSamples(p, k, count, position, [lo](double at) { return at >= lo; });
    p.position = position;
    p.silentCount = 0;
    return n;
}

}  // namespace engine
