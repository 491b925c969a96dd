// OverviewPlot: an SVG picture of a render that any browser opens: Output L,
// Output R and the File Pos output over time, one lane each, with the File
// Pos jumps (loop wraps, rewinds, position changes) marked across all lanes.
//
// The frames are gathered into at most `maxColumns` columns of minimum and
// maximum; when a render outgrows them, neighbouring columns merge and each
// column covers twice as many frames, so the memory stays the same however
// long the render runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render_session.h"

namespace quillotron {

class OverviewPlot : public FrameSink {
public:
    static constexpr size_t maxColumns = 2048;
    static constexpr size_t maxMarks = 400;  // jumps drawn; more are only counted

    Status take(const OutputFrames& frames) override;
    // The whole picture; `title` goes on top.
    std::string svg(const std::string& title, int32_t sampleRate) const;
    Status write(const std::string& path, const std::string& title, int32_t sampleRate) const;

    struct Range {
        float low = 0.0f;
        float high = 0.0f;
    };
    struct Column {
        Range lane[3];  // L, R, File Pos
    };

private:
    void addFrame(int64_t frame, const float values[3]);
    void mergeColumns();

    std::vector<Column> full;
    Column partial{};
    int64_t inPartial = 0;
    int64_t span = 1;
    int64_t frames = 0;
    std::vector<int64_t> jumps;
    int64_t jumpCount = 0;
    bool havePrevious = false;
    float previousFilePos = 0.0f;
};

}  // namespace quillotron
