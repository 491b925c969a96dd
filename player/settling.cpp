// processSettling: installed while no input streams, and by the engines after
// a run of silence. It plays through the engine Repeat selects and, once the
// silence has lasted longer than the host's block size plus 1000 samples,
// reports the four outputs as settled and sends the host its idle notice.
#include <cstdint>

#include "player/sample_player.h"

namespace {

constexpr int64_t settleMargin = 1000;

void reportIdle(SamplePlayer& player) {
    for (int32_t i = pinOutputL; i <= pinPlayLength; ++i) {
        Pin* output = player.pinAt(i);
        if (output != nullptr) output->transmitStatus(statusOneOff);
    }
    player.callHost(hostOpIdle, 0, 0, nullptr, 0.0f);
}

}  // namespace

extern "C" void QX_CDECL processSettling(void* module, int32_t startOffset, int32_t sampleCount) {
    SamplePlayer& player = playerOf(module);
    if (!player.streamsConnected()) return;
    if (player.choices.repeat != 0) {
        processRepeat(module, startOffset, sampleCount);
    } else {
        processOneShot(module, startOffset, sampleCount);
    }
    const int64_t limit = static_cast<int64_t>(player.latestHostBlockSize()) + settleMargin;
    if (player.play.silentCount <= limit) return;
    player.play.silentCount = 0;
    reportIdle(player);
}
