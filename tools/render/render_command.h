// `quillotron render IN.wav OUT.wav [options]`: plays a WAVE file through the
// module in the stand-in host and writes what the module's outputs produced.
#pragma once

#include <ostream>
#include <string>

#include "tools/render/render_options.h"
#include "tools/render/render_session.h"
#include "tools/render/render_stats.h"

#include "tools/commands.h"

namespace quillotron {

// Runs a render; prints the summary to `out` (to `err` when the audio goes
// to standard output) and any error as one line on `err`. Returns the exit
// code.
int runRender(const RenderOptions& options, std::ostream& out, std::ostream& err);

// What went into the output file.
struct RenderResult {
    int64_t framesWritten = 0;
    int64_t trimmedFrames = 0;   // silence after the last sounding frame, left out
    int64_t clippedSamples = 0;  // PCM: samples beyond full scale
    double rms[2] = {0.0, 0.0};  // L and R as written: after the tail is cut and PCM quantised
};

// The summary's lines, and the same as one JSON object (--json).
std::string formatSummary(const RenderPlan& plan, const RenderCounts& counts, const RenderStats& stats,
                          const RenderResult& written);
std::string formatJson(const RenderPlan& plan, const RenderCounts& counts, const RenderStats& stats,
                       const RenderResult& written);

}  // namespace quillotron
