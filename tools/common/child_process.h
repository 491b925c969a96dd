// runInChildProcess: a piece of work that calls into a module runs in a
// child process of its own (Linux: fork), so that a module that crashes,
// aborts, hangs or ends the process is reported, not fatal. The child
// writes what it has to say on a pipe; the parent hands the bytes on as they
// come and, at the end, says how the child ended.
//
// Windows has no fork: there the callers run their work in the tool's own
// process.
#pragma once

#if !defined(_WIN32)

#include <cstddef>
#include <functional>
#include <string>

namespace quillotron {

struct ChildEnding {
    bool started = true;    // false: no pipe or no process could be made
    bool timedOut = false;  // killed at the time limit
    int signal = 0;         // the signal that ended it, or 0
    int exitCode = 0;       // when it ended by itself
    bool outOfMemory = false;  // the work ran out of memory (std::bad_alloc)
};

// Runs work(descriptor) in a child, which writes on `descriptor` and ends
// with _exit(0) when work returns (or throws: the child never returns into
// the caller's code); every byte it writes goes to onBytes.
// A child still running after timeoutSeconds (when above 0) is killed.
ChildEnding runInChildProcess(const std::function<void(int descriptor)>& work,
                              const std::function<void(const char* bytes, size_t count)>& onBytes,
                              double timeoutSeconds);

// Writes all of `text` on `descriptor`, as far as it will take it.
void writeAll(int descriptor, const std::string& text);

// "signal 11 (Segmentation fault)".
std::string signalName(int signal);

}  // namespace quillotron

#endif
