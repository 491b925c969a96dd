// processOneShot: plays the file once through its play range while Repeat is
// "Off". The first sample whose position leaves [startPos, endPos] is silent
// and stops play.
#include <cmath>

#include "player/engine_steps.h"
#include "player/sample_player.h"
#include "player/steady_play.h"

namespace {

void playOneShotSample(SamplePlayer& p, int32_t k) {
    engine::updatePlayRange(p, k);
    engine::handleRewind(p, k);
    engine::handleGate(p, k);

    const float filePos = p.streams.filePosIn[k];
    if (p.play.playing && filePos == p.play.prevFilePos && p.range.startPos <= p.play.position &&
        p.play.position <= p.range.endPos) {
        if (engine::rateUpdateDue(p, k)) engine::updateRate(p, k);
        p.readInterpolated(p.play.position, &p.streams.outL[k], &p.streams.outR[k]);
        p.play.position = p.play.position + engine::wide(p.play.increment);
    } else {
        // A File Pos change jumps, scaled by frameCount - 1 as an exact
        // integer: the frames the file has now, so that 10 V lands on the
        // last frame this engine can still play. The repeat engine scales by
        // lastFrame, the count the load found, as its wrap bounds and Rewind
        // targets do. The two agree until the end of the data lowers
        // frameCount: after playing forward to the end of a file of N frames
        // the window counts N - 1, and this jump scales by N - 2 where the
        // repeat engine's still scales by N - 1. (They also part where a
        // float cannot hold frameCount - 1 exactly, beyond 2^24 frames.)
        if (filePos != p.play.prevFilePos) {
            p.play.position = engine::wide(filePos) * static_cast<double>(p.window.frames() - 1);
            p.play.prevFilePos = filePos;
        }
        p.play.playing = false;
        engine::writeSilence(p, k);
    }
    engine::writePositionOutputs(p, k);
}

// Samples k, k + 1, ... whose inputs the rest of the block repeats: played in
// one run while nothing but the position changes, the window serves the
// position and it stays in the range. Returns the number of samples played.
int32_t playSteadyOneShot(SamplePlayer& p, int32_t k, int32_t count) {
    if (!engine::playsSteadily(p, k)) return 0;
    engine::updatePlayRange(p, k);
    const engine::PositionSpan range{engine::wide(p.range.startPos), engine::nextUp(engine::wide(p.range.endPos))};
    return engine::playWindowRun(p, k, count, engine::intersect(engine::windowSpan(p), range));
}

}  // namespace

extern "C" void QX_CDECL processOneShot(void* module, int32_t startOffset, int32_t sampleCount) {
    engine::processSamples<playOneShotSample, playSteadyOneShot>(playerOf(module), startOffset, sampleCount);
}
