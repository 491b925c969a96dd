// Where the tool finds Module.sem when no --module is given: beside the tool
// or one folder up, which is the build root of the tool's preset
// (build/<preset>/Module.sem).
#pragma once

#include <string>

namespace quillotron {

// The first of the candidate paths that exists, else the build-root one.
std::string defaultModulePath();
// The folder of the running executable, empty when it cannot be told.
std::string executableFolder();

}  // namespace quillotron
