// `quillotron inspect FILE...`: what the module will make of each file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quillotron {

struct InspectOptions {
    std::vector<std::string> files;
    bool json = false;
};

// Prints the report of every file to `out` (text or JSON), a file that
// cannot be opened as one line on `err`. Returns the worst exit code that
// applies: exitOk, exitFileRefused or exitInputProblem.
int runInspect(const InspectOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillotron
