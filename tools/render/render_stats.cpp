#include "tools/render/render_stats.h"

#include <cmath>
#include <cstring>

namespace quillotron {

void RenderStats::hashSample(uint64_t& hash, float sample) {
    uint32_t bits = 0;
    std::memcpy(&bits, &sample, sizeof bits);
    for (int k = 0; k < 4; ++k) {
        hash ^= (bits >> (8 * k)) & 0xffu;
        hash *= 0x100000001b3ull;
    }
}

Status RenderStats::take(const OutputFrames& frames) {
    for (size_t i = 0; i < frames.left.size(); ++i) {
        const float samples[2] = {frames.left[i], frames.right[i]};
        for (int c = 0; c < 2; ++c) {
            const double value = samples[c];
            channels[c].peak = std::fmax(channels[c].peak, std::fabs(value));
            channels[c].sumOfSquares += value * value;
            hashSample(audioHash, samples[c]);
            hashSample(allHash, samples[c]);
        }
        hashSample(allHash, frames.filePos[i]);
        hashSample(allHash, frames.playLength[i]);
        const int64_t frame = frames.firstFrame + static_cast<int64_t>(i);
        if (samples[0] != 0.0f || samples[1] != 0.0f) {
            if (!firstSound) firstSound = frame;
            lastSound = frame;
        }
        const float filePos = frames.filePos[i];
        if (lastFilePos && std::fabs(filePos - *lastFilePos) > filePosJump) ++jumps;
        lastFilePos = filePos;
    }
    frameCount += static_cast<int64_t>(frames.left.size());
    return {};
}

double RenderStats::rms(const ChannelStats& channel) const {
    return frameCount > 0 ? std::sqrt(channel.sumOfSquares / static_cast<double>(frameCount)) : 0.0;
}

}  // namespace quillotron
