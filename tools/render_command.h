// `quillotron render IN.wav OUT.wav [options]`: plays a WAVE file through the
// module in the stand-in host and writes what the module's outputs produced.
#pragma once

#include <string>

#include "tools/render_options.h"
#include "tools/render_session.h"
#include "tools/render_stats.h"

#include "tools/commands.h"

namespace quillotron {

// Runs a render; prints the summary on stdout and any error as one line on
// stderr. Returns the exit code.
int runRender(const RenderRequest& request);

// The summary's lines.
std::string formatSummary(const RenderPlan& plan, const RenderCounts& counts, const RenderStats& stats);

}  // namespace quillotron
