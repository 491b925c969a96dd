// OverviewPlot: a picture of a render: Output L, Output R and the File Pos
// output over time, one lane each, with the File Pos jumps (loop wraps,
// rewinds, position changes) marked across all lanes, the file loop's start
// and end on the File Pos lane, and under them a lane for each of Pitch,
// Gate and Direction that the render changes. An SVG that any browser opens,
// or, where the build has librsvg, a PNG drawn from the same SVG.
//
// The frames are gathered into at most `maxColumns` columns of minimum and
// maximum; when a render outgrows them, neighbouring columns merge and each
// column covers twice as many frames, so the memory stays the same however
// long the render runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/render/render_plan.h"
#include "tools/render/render_session.h"
#include "tools/render/render_stats.h"

namespace quillotron {

// The first loop of a file's sampler chunk, as File Pos output values (host
// scale: 0 at the first frame, 1.0 at the last).
struct FileLoopPositions {
    double start = 0.0;
    double end = 0.0;
};

// The loop the module's own reader finds in the file; none when the file
// does not open, holds fewer than two frames or stores no loop.
std::optional<FileLoopPositions> fileLoopOf(const std::string& path);

// True where the build draws PNG pictures.
bool pngPicturesDrawn();

class OverviewPlot : public FrameSink {
public:
    static constexpr size_t maxColumns = 2048;
    static constexpr size_t maxMarks = 400;  // jumps drawn at most: beyond, an even share of them

    // Ok for a name ending in .svg, or in .png where the build draws PNG.
    static Status checkName(const std::string& path);

    explicit OverviewPlot(const RenderPlan& plan) : jumpRule(plan) {}

    // The lanes of the inputs the plan changes over time: Pitch and Gate
    // when they have more than one breakpoint, Direction when it changes.
    void showControls(const RenderPlan& plan);
    void showFileLoop(const FileLoopPositions& loop) { fileLoop = loop; }

    Status take(const OutputFrames& frames) override;
    // The whole picture; `title` goes on top.
    std::string svg(const std::string& title, int32_t sampleRate) const;
    // The SVG, or a PNG of it when the name ends in .png.
    Status write(const std::string& path, const std::string& title, int32_t sampleRate) const;

    struct Range {
        float low = 0.0f;
        float high = 0.0f;
    };
    struct Column {
        Range lane[3];  // L, R, File Pos
    };

    // One input drawn under the outputs: the steps or ramps of an audio
    // input (host values), or the choices of a choice input.
    struct ControlLane {
        std::string name;
        std::vector<FramePoint> points;
        bool ramps = false;
        std::vector<ChoiceChange> choices;
    };

private:
    void addFrame(int64_t frame, const float values[3]);
    void mergeColumns();

    std::vector<Column> full;
    Column partial{};
    int64_t inPartial = 0;
    int64_t span = 1;
    int64_t frames = 0;
    std::vector<int64_t> jumps;  // the frames of the jumps drawn
    int64_t jumpCount = 0;
    int64_t markStride = 1;      // one jump in markStride is drawn
    FilePosJumps jumpRule;
    std::optional<FileLoopPositions> fileLoop;
    std::vector<ControlLane> controlLanes;
};

}  // namespace quillotron
