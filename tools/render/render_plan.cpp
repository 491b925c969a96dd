/*
 * Puts a plan's audio output into words, finds the frame of the plan's last event, and looks up
 * its inputs and choices by exact, case-sensitive pin name.
 */
#include "tools/render/render_plan.h"

#include <algorithm>

#include "tools/render/render_options.h"

namespace quillotron {

std::string describe(const AudioOutput& output) {
    if (output.raw) return "raw float32, interleaved L R";
    return std::string(describe(output.format)) + " WAVE";
}

// Only the last entries are read, so points must not be empty and both lists must be in rising
// frame order.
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

// Null when no choice has that pin name, so callers must test the result.
ChoicePlan* RenderPlan::choice(const std::string& pinName) {
    for (ChoicePlan& choice : choices) {
        if (pinName == choice.spec->pinName) return &choice;
    }
    return nullptr;
}

// The lookup it forwards to modifies nothing, and the pointer comes back const.
const InputPlan* RenderPlan::input(const std::string& pinName) const {
    return const_cast<RenderPlan*>(this)->input(pinName);
}

const ChoicePlan* RenderPlan::choice(const std::string& pinName) const {
    return const_cast<RenderPlan*>(this)->choice(pinName);
}

}  // namespace quillotron
