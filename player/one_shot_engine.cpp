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

    const float filePos = p.filePosIn[k];
    if (p.playing && filePos == p.prevFilePos && p.startPos <= p.position && p.position <= p.endPos) {
        if (engine::rateUpdateDue(p, k)) engine::updateRate(p, k);
        p.readInterpolated(p.position, &p.outL[k], &p.outR[k]);
        p.position = p.position + engine::wide(p.increment);
    } else {
        // A File Pos change jumps, counted in the frames the file has now.
        if (filePos != p.prevFilePos) {
            p.position = engine::wide(filePos) * static_cast<double>(p.window.frames() - 1);
            p.prevFilePos = filePos;
        }
        p.playing = false;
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
    const engine::PositionSpan range{engine::wide(p.startPos), engine::nextUp(engine::wide(p.endPos))};
    return engine::playWindowRun(p, k, count, engine::intersect(engine::windowSpan(p), range));
}

}  // namespace

extern "C" void QX_CDECL processOneShot(void* module, int32_t startOffset, int32_t sampleCount) {
    engine::processSamples<playOneShotSample, playSteadyOneShot>(playerOf(module), startOffset, sampleCount);
}
