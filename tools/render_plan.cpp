/*
 * Answers questions about a plan: the printable name of a format, the last scheduled frame, and
 * the input or choice that belongs to a pin. The event scan reads just the tail of each list, so
 * it relies on frame order.
 */
#include "tools/render_plan.h"

#include <algorithm>

#include "tools/render_options.h"

namespace quillotron {

const char* describe(AudioFormat format) {
    switch (format) {
    case AudioFormat::float32Wave: return "32-bit float WAVE";
    case AudioFormat::pcm24Wave: return "24-bit PCM WAVE";
    case AudioFormat::rawFloat32: return "raw float32, interleaved L R";
    }
    // Reached by a value outside the enumerators, such as one cast from an integer.
    return "unknown format";
}

// Needs at least one point; points ending at 100 and edges ending at 250 give 250.
int64_t InputPlan::lastEventFrame() const {
    int64_t last = points.back().frame;
    if (!edges.empty()) last = std::max(last, edges.back());
    return last;
}

int64_t RenderPlan::lastEventFrame() const {
    int64_t last = 0;
    for (const InputPlan& input : inputs) last = std::max(last, input.lastEventFrame());
    for (const ChoicePlan& choice : choices) last = std::max(last, choice.changes.back().frame);
    return last;
}

InputPlan* RenderPlan::input(const std::string& pinName) {
    for (InputPlan& input : inputs) {
        if (pinName == input.spec->pinName) return &input;
    }
    return nullptr;
}

ChoicePlan* RenderPlan::choice(const std::string& pinName) {
    for (ChoicePlan& choice : choices) {
        if (pinName == choice.spec->pinName) return &choice;
    }
    return nullptr;
}

// The cast is sound because the non-const overload only searches.
const InputPlan* RenderPlan::input(const std::string& pinName) const {
    return const_cast<RenderPlan*>(this)->input(pinName);
}

const ChoicePlan* RenderPlan::choice(const std::string& pinName) const {
    return const_cast<RenderPlan*>(this)->choice(pinName);
}

}  // namespace quillotron
