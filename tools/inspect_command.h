// `quillotron inspect FILE...`: what the module will make of each file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quillotron {

// Exit codes of inspect.
enum InspectExitCode : int {
    exitAllPlay = 0,       // every file plays
    exitSomeRefused = 1,   // the module refuses at least one file
    exitUnreadable = 3,    // at least one file cannot be opened
};

struct InspectOptions {
    std::vector<std::string> files;
    bool json = false;
};

// Prints the report of every file to `out` (text or JSON); returns an
// InspectExitCode, the worst that applies.
int runInspect(const InspectOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillotron
