/*
 * Computes each input sample with two cursors, over breakpoints and over edges, that only move
 * forward; an edge frame reads as the pulse level, whatever the breakpoints give there.
 */
#include "tools/render/input_automation.h"

namespace quillotron {

namespace {
constexpr float edgeLevel = 1.0f;  // 10 V
}

void InputAutomation::fill(int64_t first, std::span<float> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = valueAt(first + static_cast<int64_t>(i));
}

float InputAutomation::valueAt(int64_t frame) {
    if (isEdge(frame)) return edgeLevel;
    return levelAt(frame);
}

bool InputAutomation::isEdge(int64_t frame) {
    const std::vector<int64_t>& edges = input.edges;
    while (nextEdge < edges.size() && edges[nextEdge] < frame) ++nextEdge;
    return nextEdge < edges.size() && edges[nextEdge] == frame;
}

float InputAutomation::levelAt(int64_t frame) {
    const std::vector<FramePoint>& points = input.points;
    while (segment + 1 < points.size() && points[segment + 1].frame <= frame) ++segment;
    const FramePoint& from = points[segment];
    // Frames before the first breakpoint or after the last hold its value; a ramp from 0 at frame
    // 100 to 1 at frame 200 gives 0.25 at frame 125.
    if (!input.ramps || segment + 1 >= points.size() || frame <= from.frame) return from.value;
    const FramePoint& to = points[segment + 1];
    const double share = static_cast<double>(frame - from.frame) / static_cast<double>(to.frame - from.frame);
    return static_cast<float>(from.value + (static_cast<double>(to.value) - from.value) * share);
}

}  // namespace quillotron
