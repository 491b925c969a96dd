// The validator's checks: what any module of this interface must do when a
// host drives it, each check a function that loads the module itself, so
// that it can run alone in a child process.
#pragma once

#include <string>
#include <vector>

#include "hostsim/module_library.h"

namespace quillotron {

struct CheckResult {
    bool passed = false;
    std::string detail;  // one line: what was seen, or what went wrong
};

struct HostileFilePath {
    std::string name;
    std::string path;
    bool refused = false;  // the module must play nothing from it
};

// What the checks share: the module and the files written for the run.
struct CheckContext {
    std::string modulePath;
    std::string goodFile;       // 16-bit stereo at 44100 Hz with a loop
    int32_t goodFrames = 0;
    std::string folder;         // the run's scratch folder
    std::vector<HostileFilePath> hostileFiles;
};

struct ValidationCheck {
    const char* name;
    const char* summary;
    CheckResult (*run)(const CheckContext& context, const hostsim::ModuleLibrary& library);
};

const std::vector<ValidationCheck>& validationChecks();
// Loads the module on its own and runs the check on it; a module that does
// not load fails every check.
CheckResult runValidationCheck(const ValidationCheck& check, const CheckContext& context);

}  // namespace quillotron
