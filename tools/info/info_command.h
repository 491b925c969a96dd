// `quillotron info`: what a module file tells the host about itself.
#pragma once

#include <ostream>
#include <string>

namespace quillotron {

// Prints the module's ID, name, flags, about text and pin table to `out`
// (as JSON with `asJson`); errors go to `err` as one line. Returns an ExitCode.
int runInfo(const std::string& modulePath, std::ostream& out, std::ostream& err, bool asJson = false);

}  // namespace quillotron
