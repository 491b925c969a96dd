// Running the validator's checks: on Linux each in a child process of its
// own (fork), so that a crash or a hang past the time limit is that check's
// failure and the run goes on; on Windows in the tool's own process.
#pragma once

#include <cstdint>
#include <string>

#include "tools/validate/validate_checks.h"

namespace quillotron {

struct CheckReport {
    std::string name;
    bool passed = false;
    std::string detail;
    int64_t processCalls = 0;     // the check's process calls
    double processSeconds = 0.0;  // and the time spent in them
};

// True where checks run in child processes.
bool checksRunIsolated();

CheckReport runCheck(const ValidationCheck& check, const CheckContext& context, double timeoutSeconds);

}  // namespace quillotron
