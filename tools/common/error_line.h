// The one line in which every subcommand reports an error.
#pragma once

#include <ostream>
#include <string>

#include "tools/common/tool_result.h"

namespace quillotron {

// "quillotron SUBCOMMAND: MESSAGE\n" ("quillotron: MESSAGE\n" for an empty
// SUBCOMMAND): every error the tool reports, one line. A usage error
// (exitUsage) ends "(see quillotron SUBCOMMAND --help)" unless its message
// already points somewhere with "(see ".
std::string errorLine(const std::string& subcommand, const ToolError& error);
// Writes errorLine to `err` and returns the error's exit code.
int reportError(std::ostream& err, const std::string& subcommand, const ToolError& error);

}  // namespace quillotron
