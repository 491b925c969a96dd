// processRepeat: plays the file in a loop while Repeat is "On". Forward play
// wraps when the position reaches the wrap end, reverse play when it falls to
// the wrap start; the frame at the bound itself is not played. The loop is
// the play range, or with "Use File Loop" the file's loop points. Near frame 0
// and the loop seams the audio dips to 0.75 of its level.
#include <cmath>
#include <initializer_list>

#include "player/engine_steps.h"
#include "player/sample_player.h"
#include "player/steady_play.h"

namespace {

struct WrapBounds {
    float start;
    float end;
};

WrapBounds wrapBoundsOf(const SamplePlayer& p) {
    if (p.choices.useFileLoop != 0) return {p.file.loopStart, p.file.loopEnd};
    return {p.range.startPos, p.range.endPos};
}

void wrapIfAtBound(SamplePlayer& p, int32_t k, const WrapBounds& wrap) {
    const bool forward = p.choices.direction == 0;
    const bool reverse = p.choices.direction == directionReverse;
    const bool atBound = (forward && p.play.position >= wrap.end) || (reverse && p.play.position <= wrap.start);
    if (!atBound) return;
    if (p.choices.rewindMode == rewindToFilePos && p.choices.useFileLoop == 0) {
        p.play.position = engine::wide(p.streams.filePosIn[k]) * engine::wide(p.file.lastFrame);
    } else {
        p.play.position = forward ? wrap.start : wrap.end;
    }
}

constexpr double seamReach = 1000.0;   // frames over which the level dips
constexpr double seamSlope = 0.00025;  // level gained per frame of distance
constexpr double seamFloor = 0.75;     // level at the seam itself

// The distance that decides the dip: from frame 0, else from the wrap end,
// else from the wrap start; the first one not above the reach.
float seamDistance(float frame, const WrapBounds& wrap) {
    float d = frame;
    if (d > seamReach) d = static_cast<float>(engine::magnitude(engine::wide(frame) - engine::wide(wrap.end)));
    if (d > seamReach) d = static_cast<float>(engine::magnitude(engine::wide(frame) - engine::wide(wrap.start)));
    return d;
}

void applySeamGain(SamplePlayer& p, int32_t k, const WrapBounds& wrap) {
    const float d = seamDistance(static_cast<float>(p.play.position), wrap);
    // A position at minus infinity (an infinite increment that never wraps)
    // is near no seam: its outputs stay the silence that was read there.
    if (!(d < seamReach) || std::isinf(d)) return;
    const double gain = engine::wide(d) * seamSlope + seamFloor;
    p.streams.outL[k] = static_cast<float>(gain * engine::wide(p.streams.outL[k]));
    p.streams.outR[k] = static_cast<float>(gain * engine::wide(p.streams.outR[k]));
}

void playRepeatSample(SamplePlayer& p, int32_t k) {
    engine::updatePlayRange(p, k);
    engine::handleRewind(p, k);
    engine::handleGate(p, k);

    const float filePos = p.streams.filePosIn[k];
    if (p.play.playing && filePos == p.play.prevFilePos) {
        const WrapBounds wrap = wrapBoundsOf(p);
        wrapIfAtBound(p, k, wrap);
        if (engine::rateUpdateDue(p, k)) engine::updateRate(p, k);
        p.readInterpolated(p.play.position, &p.streams.outL[k], &p.streams.outR[k]);
        applySeamGain(p, k, wrap);
        p.play.position = p.play.position + engine::wide(p.play.increment);
    } else {
        // A File Pos change jumps; play goes on from there at the next sample.
        // It scales by lastFrame, the count the load found, as the wrap bounds
        // and Rewind targets do, so that the loop stays where it was set. The
        // one-shot engine scales by frameCount - 1, the frames the file has
        // now; once the end of the data has lowered frameCount (after playing
        // forward to the end of a file of N frames) that engine scales by
        // N - 2 and this one still by N - 1.
        if (filePos != p.play.prevFilePos) {
            p.play.position = engine::wide(filePos) * engine::wide(p.file.lastFrame);
            p.play.prevFilePos = filePos;
        }
        engine::writeSilence(p, k);
    }
    engine::writePositionOutputs(p, k);
}

// Positions around `at` at which the seam gain leaves the outputs as read:
// beyond the reach from frame 0 and from both wrap bounds. The distances are
// taken from the position rounded to float, which lies less than
// `largest` * 2^-23 below the position for positions up to `largest`; the span
// keeps a few frames more than that away. Empty when `at` lies in a dip.
engine::PositionSpan dipFreeSpan(double at, const WrapBounds& wrap, double largest) {
    const double reach = seamReach + 4.0 + largest * 0x1p-21;
    engine::PositionSpan span{reach, HUGE_VAL};
    for (const float bound : {wrap.start, wrap.end}) {
        const double b = bound;
        if (at >= b + reach) {
            if (b + reach > span.lo) span.lo = b + reach;
        } else if (at <= b - reach) {
            if (b - reach < span.hi) span.hi = b - reach;
        } else {
            return {0.0, 0.0};
        }
    }
    return span;
}

// Samples k, k + 1, ... whose inputs the rest of the block repeats: played in
// one run while nothing but the position changes, the window serves the
// position, no wrap is due and no seam dips the level. Returns the number of
// samples played.
int32_t playSteadyRepeat(SamplePlayer& p, int32_t k, int32_t count) {
    if (!engine::playsSteadily(p, k)) return 0;
    engine::updatePlayRange(p, k);
    const WrapBounds wrap = wrapBoundsOf(p);
    engine::PositionSpan span = engine::windowSpan(p);
    if (p.choices.direction == 0) {
        span = engine::intersect(span, {-HUGE_VAL, engine::wide(wrap.end)});
    } else if (p.choices.direction == directionReverse) {
        span = engine::intersect(span, {engine::nextUp(engine::wide(wrap.start)), HUGE_VAL});
    }
    span = engine::intersect(span, dipFreeSpan(p.play.position, wrap, span.hi));
    return engine::playWindowRun(p, k, count, span);
}

}  // namespace

extern "C" void QX_CDECL processRepeat(void* module, int32_t startOffset, int32_t sampleCount) {
    engine::processSamples<playRepeatSample, playSteadyRepeat>(playerOf(module), startOffset, sampleCount);
}
