// processRepeat: plays the file in a loop while Repeat is "On". Forward play
// wraps when the position reaches the wrap end, reverse play when it falls to
// the wrap start; the frame at the bound itself is not played. The loop is
// the play range, or with "Use File Loop" the file's loop points. Near frame 0
// and the loop seams the audio dips to 0.75 of its level.
#include <cmath>

#include "player/engine_rounding.h"
#include "player/engine_steps.h"
#include "player/sample_player.h"

namespace {

struct WrapBounds {
    float start;
    float end;
};

WrapBounds wrapBoundsOf(const SamplePlayer& p) {
    if (p.useFileLoop != 0) return {p.loopStart, p.loopEnd};
    return {p.startPos, p.endPos};
}

void wrapIfAtBound(SamplePlayer& p, int32_t k, const WrapBounds& wrap) {
    const bool forward = p.direction == 0;
    const bool reverse = p.direction == directionReverse;
    const bool atBound = (forward && p.position >= wrap.end) || (reverse && p.position <= wrap.start);
    if (!atBound) return;
    if (p.rewindMode == rewindToFilePos && p.useFileLoop == 0) {
        p.position = engine::wide(p.filePosIn[k]) * engine::wide(p.lastFrame);
    } else {
        p.position = forward ? wrap.start : wrap.end;
    }
}

constexpr double seamReach = 1000.0;   // frames over which the level dips
constexpr double seamSlope = 0.00025;  // level gained per frame of distance
constexpr double seamFloor = 0.75;     // level at the seam itself

// The distance that decides the dip: from frame 0, else from the wrap end,
// else from the wrap start; the first one not above the reach.
float seamDistance(float frame, const WrapBounds& wrap) {
    float d = frame;
    if (d > seamReach) d = static_cast<float>(std::fabs(engine::wide(frame) - engine::wide(wrap.end)));
    if (d > seamReach) d = static_cast<float>(std::fabs(engine::wide(frame) - engine::wide(wrap.start)));
    return d;
}

void applySeamGain(SamplePlayer& p, int32_t k, const WrapBounds& wrap) {
    const float d = seamDistance(static_cast<float>(p.position), wrap);
    if (!(d < seamReach)) return;
    const double gain = engine::wide(d) * seamSlope + seamFloor;
    p.outL[k] = static_cast<float>(gain * engine::wide(p.outL[k]));
    p.outR[k] = static_cast<float>(gain * engine::wide(p.outR[k]));
}

void playRepeatSample(SamplePlayer& p, int32_t k) {
    engine::updatePlayRange(p, k);
    engine::handleRewind(p, k);
    engine::handleGate(p, k);

    const float filePos = p.filePosIn[k];
    if (p.playing && filePos == p.prevFilePos) {
        const WrapBounds wrap = wrapBoundsOf(p);
        wrapIfAtBound(p, k, wrap);
        if (p.pitchIn[k] != p.prevPitch) engine::updateRate(p, k);
        p.readInterpolated(p.position, &p.outL[k], &p.outR[k]);
        applySeamGain(p, k, wrap);
        p.position = p.position + engine::wide(p.increment);
    } else {
        // A File Pos change jumps; play goes on from there at the next sample.
        if (filePos != p.prevFilePos) {
            p.position = engine::wide(filePos) * engine::wide(p.lastFrame);
            p.prevFilePos = filePos;
        }
        engine::writeSilence(p, k);
    }
    engine::writePositionOutputs(p, k);
}

}  // namespace

extern "C" void QX_CDECL processRepeat(void* module, int32_t startOffset, int32_t sampleCount) {
    SamplePlayer& player = playerOf(module);
    if (!player.streamsConnected()) return;
    EngineRoundingScope rounding(player.callerFloatState);
    for (int32_t i = 0; i < sampleCount; ++i) playRepeatSample(player, startOffset + i);
}
