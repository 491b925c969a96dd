#include "tools/render/render_stats.h"

#include "tools/common/player_pins.h"
#include "tools/render/render_options.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillotron {

FilePosJumps::FilePosJumps(const RenderPlan& plan) {
    // File Pos is 1.0 at the file's last frame.
    if (plan.fileFrames > 1) framesPerUnit = static_cast<double>(plan.fileFrames - 1);
    // The table's fastest rate, or the increment of 1 frame a sample that a
    // Pitch outside the table leaves at the start.
    const double volts = std::clamp(plan.fastestPitchVolts, lowestTablePitch, tablePitchEnd);
    const double ratio = plan.fileRate > 0 ? static_cast<double>(plan.fileRate) / plan.sampleRate : 1.0;
    longestStep = std::max(1.0, std::exp2(volts - 5.0) * ratio) + 1.0;
    if (const ChoicePlan* choice = plan.choice(playerPins::direction.name)) {
        for (const ChoiceChange& change : choice->changes) {
            reverseFrom.emplace_back(change.frame, isChoice(*choice, change.frame, "Rev"));
        }
    }
}

bool FilePosJumps::step(int64_t frame, float filePos) {
    while (direction + 1 < reverseFrom.size() && reverseFrom[direction + 1].first <= frame) ++direction;
    const std::optional<float> before = previous;
    previous = filePos;
    if (!before) return false;
    const double frames = (static_cast<double>(filePos) - *before) * framesPerUnit;
    const bool reverse = !reverseFrom.empty() && reverseFrom[direction].second;
    // File Pos is a float: far into a long file one step of it spans many
    // frames (20 at 0.9 of two hours at 48 kHz), and steady play moves it by
    // such steps. A step of its own resolution is play, not a jump.
    const float larger = std::max(std::fabs(filePos), std::fabs(*before));
    const double resolution = (static_cast<double>(std::nextafter(larger, 2.0f)) - larger) * framesPerUnit;
    return (reverse ? frames > 0.0 : frames < 0.0) || std::fabs(frames) > longestStep + resolution;
}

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
        if (jumpRule.step(frame, frames.filePos[i])) ++jumps;
    }
    return {};
}

}  // namespace quillotron
