// The validator's checks, each a function that loads the module itself, so
// that it can run alone in a child process. Two sets:
//   interface checks  what any module of this interface must do when a host
//                     drives it; they know the module only by its exports,
//                     records and pin descriptions
//   player checks     what this player must do with its own pins and files;
//                     they run when the module is this player
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/module_library.h"

namespace quillotron {

// What a check found: pass or fail, and why.
struct CheckResult {
    bool passed = false;
    std::string detail;  // one line: what was seen, or what went wrong
    // Process calls the check made and the time they took: reported, never judged.
    int64_t processCalls = 0;
    double processSeconds = 0.0;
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

enum class CheckScope { anyModule, player };

struct ValidationCheck {
    const char* name;
    const char* summary;
    CheckScope scope;
    CheckResult (*run)(const CheckContext& context, const hostsim::ModuleLibrary& library);
};

const std::vector<ValidationCheck>& interfaceChecks();
const std::vector<ValidationCheck>& playerChecks();
// Both sets, the interface checks first.
const std::vector<ValidationCheck>& validationChecks();

// A check this build does not have, and why.
struct LeftOutCheck {
    const char* name;
    const char* why;
};
std::vector<LeftOutCheck> leftOutChecks();

// The ID the player gives for module 0: the player checks run on a module
// that gives it.
extern const char playerModuleId[];

// Loads the module on its own and runs the check on it; a module that does
// not load fails every check.
CheckResult runValidationCheck(const ValidationCheck& check, const CheckContext& context);

// The check that runs before all others: it loads the module and passes with
// module 0's ID as its detail, or fails with the reason it does not load.
const ValidationCheck& identifyCheck();

}  // namespace quillotron
