// The one line in which every subcommand reports an error.
#pragma once

#include <string>

#include "tools/common/tool_result.h"

namespace quillotron {

// "quillotron SUBCOMMAND: MESSAGE\n": every error the tool reports, one line.
// A usage error (exitUsage) ends "(see quillotron SUBCOMMAND --help)" unless
// its message already points somewhere with "(see ".
std::string errorLine(const char* subcommand, const ToolError& error);
// Writes errorLine on stderr.
void printError(const char* subcommand, const ToolError& error);

}  // namespace quillotron
