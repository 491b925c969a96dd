#include "tools/common/memory_step.h"

#include <cstdio>
#include <exception>
#include <new>

#include "tools/common/error_line.h"

namespace quillotron {

namespace {

// The step in which the memory ran out: set by the first step the
// exception unwinds, the innermost.
thread_local std::string failedStep;
thread_local int failedCode = exitOutputProblem;
thread_local bool stepKept = false;

}  // namespace

MemoryStep::MemoryStep(std::string stepWhat, int code)
    : what(std::move(stepWhat)), exitCode(code), exceptionsBefore(std::uncaught_exceptions()) {}

MemoryStep::~MemoryStep() {
    if (std::uncaught_exceptions() <= exceptionsBefore || stepKept) return;
    // The string is moved, not copied: nothing is allocated here.
    failedStep = std::move(what);
    failedCode = exitCode;
    stepKept = true;
}

int runCatchingOutOfMemory(const char* subcommand, std::ostream& err, const std::function<int()>& run) {
    stepKept = false;
    failedStep.clear();
    try {
        return run();
    } catch (const std::bad_alloc&) {
        const int code = stepKept ? failedCode : int{exitOutputProblem};
        stepKept = false;
        // The line itself needs memory; when even that fails, a plainer one.
        try {
            const std::string step = !failedStep.empty() ? failedStep : std::string("running ") + subcommand;
            err << errorLine(subcommand, ToolError{code, "out of memory while " + step +
                                                             " (close other programs, or ask for less)"});
            err.flush();
        } catch (const std::bad_alloc&) {
            std::fputs("quillotron: out of memory\n", stderr);
        }
        failedStep.clear();
        return code;
    }
}

}  // namespace quillotron
