// InputAutomation: the samples the host feeds one audio input, frame by
// frame: steps or linear ramps between breakpoints, and one-sample pulses
// of 10 V at the edge frames on top.
#pragma once

#include <cstdint>
#include <span>

#include "tools/render/render_plan.h"

namespace quillotron {

class InputAutomation {
public:
    explicit InputAutomation(const InputPlan& plan) : input(plan) {}

    // The samples of frames first .. first + out.size() - 1. Calls must come
    // with rising frames; the breakpoint reached last is remembered.
    void fill(int64_t first, std::span<float> out);
    float valueAt(int64_t frame);

private:
    float levelAt(int64_t frame);
    bool isEdge(int64_t frame);

    const InputPlan& input;
    size_t segment = 0;  // points[segment].frame <= frame, as far as known
    size_t nextEdge = 0;
};

}  // namespace quillotron
