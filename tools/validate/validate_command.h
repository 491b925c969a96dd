// `quillotron validate Module.sem`: host-side checks that any module of this
// interface must pass, and checks of this player when the module is this
// player; each reported with pass or fail and the time per process call.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/commands.h"

namespace quillotron {

struct ValidateOptions {
    std::string modulePath;
    double timeoutSeconds = 30.0;
    std::vector<std::string> only;  // check names; empty: all
    bool list = false;
    bool json = false;              // the summary as one JSON object on stdout
};

// Runs the checks; returns exitOk when all passed.
int runValidate(const ValidateOptions& request, std::ostream& out, std::ostream& err);

}  // namespace quillotron
