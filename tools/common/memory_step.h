// MemoryStep and runCatchingOutOfMemory: a run that exhausts the memory
// ends in one line, "out of memory while STEP", and the exit code of the
// step it was in (exitInputProblem while an input is read,
// exitOutputProblem while an output is made), not in an abort.
//
// Each subcommand names its steps with a MemoryStep on the stack. The
// allocation that fails throws std::bad_alloc; the stack unwinds to the
// command boundary, and on the way every PendingFile removes its temporary
// file and the innermost step that was left by the exception is kept for
// the line.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace quillotron {

class MemoryStep {
public:
    // `what` reads after "out of memory while ": "reading in.wav".
    MemoryStep(std::string what, int exitCode);
    ~MemoryStep();
    MemoryStep(const MemoryStep&) = delete;
    MemoryStep& operator=(const MemoryStep&) = delete;

private:
    std::string what;
    int exitCode;
    int exceptionsBefore;
};

// Runs `run`; when it throws std::bad_alloc, writes the one line on `err`
// and returns the step's exit code (exitOutputProblem outside any step).
int runCatchingOutOfMemory(const char* subcommand, std::ostream& err, const std::function<int()>& run);

}  // namespace quillotron
