#include "player/steady_play.h"

#include <cmath>

#include "player/engine_steps.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {

namespace {

// The input streams of a block, and the bits of each one's last sample.
struct InputStreams {
    const float* gate;
    const float* rewind;
    const float* filePos;
    const float* startAdj;
    const float* endAdj;
    const float* pitch;
    uint32_t last[6];

    InputStreams(const SamplePlayer& p, int32_t end)
        : gate(p.streams.gateIn), rewind(p.streams.rewindIn), filePos(p.streams.filePosIn),
          startAdj(p.streams.startAdjIn), endAdj(p.streams.endAdjIn), pitch(p.streams.pitchIn),
          last{bitsOfFloat(gate[end - 1]), bitsOfFloat(rewind[end - 1]), bitsOfFloat(filePos[end - 1]),
               bitsOfFloat(startAdj[end - 1]), bitsOfFloat(endAdj[end - 1]), bitsOfFloat(pitch[end - 1])} {}

    bool sampleRepeatsLast(int32_t k) const {
        return bitsOfFloat(gate[k]) == last[0] && bitsOfFloat(rewind[k]) == last[1] &&
               bitsOfFloat(filePos[k]) == last[2] && bitsOfFloat(startAdj[k]) == last[3] &&
               bitsOfFloat(endAdj[k]) == last[4] && bitsOfFloat(pitch[k]) == last[5];
    }
};

#if defined(__SSE2__)
// Tests eight samples of all six streams at a time against their last ones.
class EightAtATime {
public:
    explicit EightAtATime(const InputStreams& in)
        : in(in),
          want{_mm_set1_epi32(static_cast<int32_t>(in.last[0])), _mm_set1_epi32(static_cast<int32_t>(in.last[1])),
               _mm_set1_epi32(static_cast<int32_t>(in.last[2])), _mm_set1_epi32(static_cast<int32_t>(in.last[3])),
               _mm_set1_epi32(static_cast<int32_t>(in.last[4])), _mm_set1_epi32(static_cast<int32_t>(in.last[5]))} {}

    // True when samples start ... end - 1 (at least eight) of every stream
    // hold its last sample's bits: eight at a time from the start, the last
    // eight overlapping those before where the count is no multiple of 8.
    bool allRepeatLast(int32_t start, int32_t end) const {
        for (int32_t k = start; k < end - 8; k += 8)
            if (!repeatLast(k)) return false;
        return repeatLast(end - 8);
    }

    // True when samples k ... k + 7 of every stream hold its last sample's bits.
    bool repeatLast(int32_t k) const {
        __m128i same = sameAs(in.gate + k, want[0]);
        same = _mm_and_si128(same, sameAs(in.rewind + k, want[1]));
        same = _mm_and_si128(same, sameAs(in.filePos + k, want[2]));
        same = _mm_and_si128(same, sameAs(in.startAdj + k, want[3]));
        same = _mm_and_si128(same, sameAs(in.endAdj + k, want[4]));
        same = _mm_and_si128(same, sameAs(in.pitch + k, want[5]));
        return _mm_movemask_epi8(same) == 0xFFFF;
    }

private:
    static __m128i sameAs(const float* samples, __m128i bits) {
        const auto* at = reinterpret_cast<const __m128i*>(samples);
        return _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(at), bits),
                             _mm_cmpeq_epi32(_mm_loadu_si128(at + 1), bits));
    }

    const InputStreams& in;
    __m128i want[6];
};
#endif

}  // namespace

int32_t steadyInputsFrom(const SamplePlayer& p, int32_t start, int32_t end) {
    if (end - start < 1) return end;
    const InputStreams in(p, end);
    int32_t k = end - 1;  // samples k ... end - 1 repeat the last sample
#if defined(__SSE2__)
    const EightAtATime eight(in);
    // Most blocks hold steady from their first sample: that is tested first,
    // in as few groups of eight as cover the block. Else the search goes
    // back from the end.
    if (end - start >= 8 && eight.allRepeatLast(start, end)) return start;
    while (k - 8 >= start && eight.repeatLast(k - 8)) k -= 8;
    // The first few samples of the block, by eight that overlap those found already.
    if (k > start && k - start < 8 && end - start >= 8 && eight.repeatLast(start)) k = start;
#endif
    while (k - 1 >= start && in.sampleRepeatsLast(k - 1)) --k;
    return k;
}

namespace {

// What the samples of one run read and write.
struct Run {
    const float* left;
    const float* right;
    double first;  // the frame in entry 0
    double scale;  // posScale
    float playLength;
    float* outL;
    float* outR;
    float* filePosOut;
    float* playLengthOut;
};

// One sample at `position`; `next` is the position after the advance.
[[gnu::always_inline]] inline void playOne(const Run& r, int32_t n, double position, double next) {
    const double d = position - r.first;
    const int32_t entry = static_cast<int32_t>(d);
    const double fraction = d - entry;
    r.outL[n] = interpolateEntry(r.left, entry, fraction);
    r.outR[n] = interpolateEntry(r.right, entry, fraction);
    r.filePosOut[n] = static_cast<float>(r.scale * next);
    r.playLengthOut[n] = r.playLength;
}

#if defined(__SSE2__)
// Entries e and e + 1 of one channel as two doubles.
[[gnu::always_inline]] inline __m128d entryPair(const float* entries, int32_t e) {
    // Two floats need not be aligned as a double: an unaligned 64-bit load.
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(entries + e))));
}

// Where two samples read one channel: the entries e0 and e1 that hold
// their frames, and each one's fraction past its entry.
struct PairPoint {
    int32_t e0, e1;
    __m128d fraction;
};

[[gnu::always_inline]] inline PairPoint pairPointOf(const Run& r, __m128d at) {
    const __m128d d = _mm_sub_pd(at, _mm_set1_pd(r.first));
    const __m128i entries = _mm_cvttpd_epi32(d);
    return {_mm_cvtsi128_si32(entries), _mm_cvtsi128_si32(_mm_shuffle_epi32(entries, 1)),
            _mm_sub_pd(d, _mm_cvtepi32_pd(entries))};
}

// One channel of two samples, in the low half: for each, entry[e] +
// (entry[e + 1] - entry[e]) * fraction, in double precision, rounded to
// float, as interpolateEntry computes it; each lane rounds exactly as the
// scalar operation does.
[[gnu::always_inline]] inline __m128 interpolatedTwo(const float* entries, const PairPoint& at) {
    const __m128d pair0 = entryPair(entries, at.e0);  // a0 b0
    const __m128d pair1 = entryPair(entries, at.e1);  // a1 b1
    const __m128d a = _mm_unpacklo_pd(pair0, pair1);
    const __m128d b = _mm_unpackhi_pd(pair0, pair1);
    return _mm_cvtpd_ps(_mm_add_pd(a, _mm_mul_pd(_mm_sub_pd(b, a), at.fraction)));
}

// The File Pos outputs of two samples, in the low half, from the positions
// after their advances.
[[gnu::always_inline]] inline __m128 filePosTwo(const Run& r, __m128d after) {
    return _mm_cvtpd_ps(_mm_mul_pd(_mm_set1_pd(r.scale), after));
}

[[gnu::always_inline]] inline void storeTwo(float* out, __m128 low) {
    _mm_storel_pi(reinterpret_cast<__m64*>(out), low);
}

// Samples n and n + 1 at the positions in `at`; `after` holds the positions
// after their advances.
[[gnu::always_inline]] inline void playTwo(const Run& r, int32_t n, __m128d at, __m128d after) {
    const PairPoint point = pairPointOf(r, at);
    storeTwo(r.outL + n, interpolatedTwo(r.left, point));
    storeTwo(r.outR + n, interpolatedTwo(r.right, point));
    storeTwo(r.filePosOut + n, filePosTwo(r, after));
    r.playLengthOut[n] = r.playLength;
    r.playLengthOut[n + 1] = r.playLength;
}

// Samples n ... n + 3, two pairs as playTwo plays them, each output stored
// four floats at a time.
[[gnu::always_inline]] inline void playFour(const Run& r, int32_t n, __m128d at01, __m128d at23, __m128d after01,
                                            __m128d after23) {
    const PairPoint point01 = pairPointOf(r, at01), point23 = pairPointOf(r, at23);
    _mm_storeu_ps(r.outL + n, _mm_movelh_ps(interpolatedTwo(r.left, point01), interpolatedTwo(r.left, point23)));
    _mm_storeu_ps(r.outR + n, _mm_movelh_ps(interpolatedTwo(r.right, point01), interpolatedTwo(r.right, point23)));
    _mm_storeu_ps(r.filePosOut + n, _mm_movelh_ps(filePosTwo(r, after01), filePosTwo(r, after23)));
    _mm_storeu_ps(r.playLengthOut + n, _mm_set1_ps(r.playLength));
}

// The samples of a run whose advances are exact, four at a time, while the
// fourth is inside: two pairs of positions, each moved on by four steps, and
// the positions after the advances one step on from those. Stops with
// `position` at the first sample it did not play, inside or outside.
template <typename Inside>
int32_t runExactly(const Run& r, int32_t count, double step, double& position, Inside inside) {
    const double at1 = position + step, at2 = at1 + step, at3 = at2 + step;
    __m128d at01 = _mm_set_pd(at1, position), at23 = _mm_set_pd(at3, at2);
    const __m128d one = _mm_set1_pd(step), four = _mm_set1_pd(4.0 * step);
    int32_t n = 0;
    for (; n + 4 <= count && inside(_mm_cvtsd_f64(_mm_unpackhi_pd(at23, at23))); n += 4) {
        playFour(r, n, at01, at23, _mm_add_pd(at01, one), _mm_add_pd(at23, one));
        at01 = _mm_add_pd(at01, four);
        at23 = _mm_add_pd(at23, four);
    }
    position = _mm_cvtsd_f64(at01);
    return n;
}
#endif

#if defined(__SSE2__) && defined(__i386__)
// 32-bit x86 has eight vector registers and seven general ones: a loop that
// advances the position and interpolates in the same pass runs out of them
// and keeps its values on the stack. So the run goes in two passes over
// batches of positions: the advance alone, then the reads and the outputs
// from the stored positions, two samples at a time. The arithmetic is the
// same, operation for operation.
constexpr int32_t positionBatch = 32;

// The samples of one run while `inside` holds for the position.
template <typename Inside>
int32_t runSamples(const Run& r, int32_t count, double step, double& position, Inside inside) {
    alignas(16) double at[positionBatch + 1];  // at[i]: sample i's position; at[n]: the one after
    int32_t done = 0;
    for (;;) {
        const int32_t most = count - done < positionBatch ? count - done : positionBatch;
        at[0] = position;
        int32_t n = 1;  // sample 0 is inside: the caller or the batch before tested it
        double next = position;
        for (;;) {
            next = next + step;
            at[n] = next;
            if (n < most && inside(next)) {
                ++n;
                continue;
            }
            break;
        }
        int32_t i = 0;
        for (; i + 2 <= n; i += 2) playTwo(r, done + i, _mm_load_pd(at + i), _mm_loadu_pd(at + i + 1));
        if (i < n) playOne(r, done + i, at[i], at[i + 1]);
        done += n;
        position = next;
        if (n == most && done < count && inside(position)) continue;
        return done;
    }
}
#else
// The samples of one run while `inside` holds for the position, two at a
// time where the next position is inside as well.
template <typename Inside>
int32_t runSamples(const Run& r, int32_t count, double step, double& position, Inside inside) {
    int32_t n = 0;
    for (;;) {
        const double next = position + step;
#if defined(__SSE2__)
        if (n + 2 <= count && inside(next)) {
            const double after = next + step;
            playTwo(r, n, _mm_set_pd(next, position), _mm_set_pd(after, next));
            n += 2;
            position = after;
            if (n < count && inside(position)) continue;
            return n;
        }
#endif
        playOne(r, n, position, next);
        ++n;
        position = next;
        if (n < count && inside(position)) continue;
        return n;
    }
}
#endif

// Samples of a run while `inside` holds for the position: four at a time
// while the advances are exact, the rest as runSamples plays them.
template <typename Inside>
int32_t runWhileInside(Run run, int32_t count, double step, double& position, bool exact, Inside inside) {
    int32_t n = 0;
#if defined(__SSE2__)
    if (exact) {
        n = runExactly(run, count, step, position, inside);
        run.outL += n;
        run.outR += n;
        run.filePosOut += n;
        run.playLengthOut += n;
    }
#endif
    if (n < count && inside(position)) n += runSamples(run, count - n, step, position, inside);
    return n;
}

}  // namespace

int32_t playWindowRun(SamplePlayer& p, int32_t k, int32_t count, const PositionSpan& span) {
    double position = p.play.position;
    const double step = wide(p.play.increment);
    // Inside the window every position is a finite number of at most 2^31,
    // and so is the next one with a finite step: the File Pos output needs
    // no test for a value that is not finite.
    if (count <= 0 || !(position >= span.lo && position < span.hi) || !std::isfinite(wide(p.file.posScale)) ||
        !std::isfinite(step))
        return 0;
    const Run run{p.window.leftEntries(), p.window.rightEntries(), static_cast<double>(p.window.served().first),
                  wide(p.file.posScale), playLengthOutput(p.range.playLength), p.streams.outL + k,
                  p.streams.outR + k,       p.streams.filePosOut + k, p.streams.playLengthOut + k};
    const bool exact = advancesExactly(position, step, span);
    // The position moves one way only, so only the bound ahead is tested.
    const double hi = span.hi, lo = span.lo;
    const int32_t n = step > 0.0 ? runWhileInside(run, count, step, position, exact, [hi](double at) { return at < hi; })
                                 : runWhileInside(run, count, step, position, exact, [lo](double at) { return at >= lo; });
    p.play.position = position;
    p.play.silentCount = 0;
    return n;
}

}  // namespace engine
