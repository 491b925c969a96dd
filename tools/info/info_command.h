// `quillotron info`: what a module file tells the host about itself.
#pragma once

#include <ostream>
#include <string>

namespace quillotron {

struct InfoOptions {
    std::string modulePath;
    bool json = false;  // the same as one JSON object
};

// Prints the module's ID, name, flags, about text and pin table to `out`;
// errors go to `err` as one line. Returns an ExitCode.
int runInfo(const InfoOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillotron
