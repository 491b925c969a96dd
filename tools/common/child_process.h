// runInChildProcess: a piece of work that calls into a module runs in a
// child process of its own, so that a module that crashes, aborts, hangs or
// ends the process is reported, not fatal. The child writes what it has to
// say on a pipe; the parent hands the bytes on as they come and, at the
// end, says how the child ended.
//
// Linux forks: the child runs the work itself. Windows has no fork: there
// runToolInChildProcess starts this tool's own executable again with the
// arguments that make it do the work, its standard output on the pipe.
// While the parent waits, an interrupt of the run stops the child first
// (interrupt_cleanup.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quillotron {

struct ChildEnding {
    bool started = true;    // false: no pipe or no process could be made
    bool timedOut = false;  // killed at the time limit
    int signal = 0;         // the signal that ended it, or 0
    unsigned long exception = 0;  // Windows: the exception code that ended it, or 0
    int exitCode = 0;       // when it ended by itself
    bool outOfMemory = false;  // the work ran out of memory (std::bad_alloc)
};

// "crashed with signal 11 (Segmentation fault)", "crashed with exception
// 0xC0000005 (access violation)"; empty when the child did not crash.
std::string crashWords(const ChildEnding& ending);

// Writes all of `text` on `descriptor`, as far as it will take it.
void writeAll(int descriptor, const std::string& text);

#if defined(_WIN32)

// Starts the running executable with `arguments` (UTF-8, see
// unicode_text.h), its standard input NUL, its standard output a pipe whose
// bytes go to onBytes, its standard error the tool's own; a child still
// running after timeoutSeconds (when above 0) is ended.
ChildEnding runToolInChildProcess(const std::vector<std::string>& arguments,
                                  const std::function<void(const char* bytes, size_t count)>& onBytes,
                                  double timeoutSeconds);

// The child's side: from here a crash ends the process at once with the
// exception's code (no error box, no debugger), and standard output takes
// bytes as they are. Returns the descriptor of standard output.
int becomeChildProcess();

#else

// Runs work(descriptor) in a child, which writes on `descriptor` and ends
// with _exit(0) when work returns (or throws: the child never returns into
// the caller's code); every byte it writes goes to onBytes.
// A child still running after timeoutSeconds (when above 0) is killed.
ChildEnding runInChildProcess(const std::function<void(int descriptor)>& work,
                              const std::function<void(const char* bytes, size_t count)>& onBytes,
                              double timeoutSeconds);

// "signal 11 (Segmentation fault)".
std::string signalName(int signal);

#endif

}  // namespace quillotron
