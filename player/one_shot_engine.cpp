// processOneShot: plays the file once through its play range while Repeat is
// "Off". The first sample whose position leaves [startPos, endPos] is silent
// and stops play.
#include "player/engine_rounding.h"
#include "player/engine_steps.h"
#include "player/sample_player.h"

namespace {

void playOneShotSample(SamplePlayer& p, int32_t k) {
    engine::updatePlayRange(p, k);
    engine::handleRewind(p, k);
    engine::handleGate(p, k);

    const float filePos = p.filePosIn[k];
    if (p.playing && filePos == p.prevFilePos && p.startPos <= p.position && p.position <= p.endPos) {
        if (p.pitchIn[k] != p.prevPitch) engine::updateRate(p, k);
        p.readInterpolated(p.position, &p.outL[k], &p.outR[k]);
        p.position = p.position + engine::wide(p.increment);
    } else {
        // A File Pos change jumps, counted in the frames the file has now.
        if (filePos != p.prevFilePos) {
            p.position = engine::wide(filePos) * static_cast<double>(p.frameCount - 1);
            p.prevFilePos = filePos;
        }
        p.playing = false;
        engine::writeSilence(p, k);
    }
    engine::writePositionOutputs(p, k);
}

}  // namespace

extern "C" void QX_CDECL processOneShot(void* module, int32_t startOffset, int32_t sampleCount) {
    SamplePlayer& player = playerOf(module);
    if (!player.streamsConnected()) return;
    EngineRoundingScope rounding(player.callerFloatState);
    for (int32_t i = 0; i < sampleCount; ++i) playOneShotSample(player, startOffset + i);
}
