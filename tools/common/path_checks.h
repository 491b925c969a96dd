// The checks every subcommand makes of the paths it is given, before it
// reads or writes anything, and the plain words for why a path fails.
//
// Inputs must be regular files (or links to one): a FIFO would block the
// tool's open for ever. Outputs that exist are refused unless -y/--force
// is given, and outputs that exist and are not regular files (folders,
// FIFOs, devices, symbolic links) are refused always: a rename would
// replace the entry itself.
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "tools/common/tool_result.h"

namespace CLI {
class App;
}

namespace quillotron {

// "no such file", "is a folder", "permission denied", ...
std::string plainReason(const std::error_code& error);
std::string plainReason(int errnoValue);

// Why `path` cannot be read as a regular file ("no such file", "is a
// folder", "is a FIFO, not a regular file", "permission denied"); none when
// it can.
std::optional<std::string> inputFileProblem(const std::string& path);

// `path` as the file system resolves it (absolute, ".", ".." and links
// resolved), so that two spellings of one file compare equal; as given
// when it cannot be resolved.
std::string resolvedPath(const std::string& path);

// Ok when `path` names a regular file this process can open for reading;
// otherwise exitInputProblem with "cannot read PATH: REASON".
Status checkInputFile(const std::string& path);

// Ok when `path` is "-" (standard output), names nothing yet, or names a
// regular file and `force` is set. Otherwise exitOutputProblem: "PATH
// exists: give -y or --force to replace it", or "PATH exists and is not a
// regular file (a FIFO): give another name".
Status checkOutputFile(const std::string& path, bool force);

// Whether `text` ends in `suffix` (given in lower case), in any case: how
// output names choose their format.
bool endsWithIgnoringCase(const std::string& text, const std::string& suffix);

// The option every subcommand that writes files spells the same way.
void addForceOption(CLI::App& command, bool& force);

}  // namespace quillotron
