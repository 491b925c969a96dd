// What an interrupted run removes, and how it ends.
//
// Files and folders the tool writes for a while (pending outputs, the
// validator's scratch folder) are put on a list. When the run is
// interrupted, the handler removes every file on the list, then every
// folder, stops the child process being waited on, and ends the process:
//   - Linux: SIGINT, SIGTERM and SIGHUP; the process then ends by the signal
//     itself, so that the shell sees it (exit status 130 for Ctrl+C).
//     A signal the user's shell ignores (nohup) stays ignored.
//   - Windows: Ctrl+C, Ctrl+Break, closing the console window, logging off
//     and shutting down (SetConsoleCtrlHandler); the process ends with exit
//     code 130, as a Ctrl+C ends it on Linux.
// The names on the list are read by the handler as they are: whoever puts a
// name on the list keeps it alive and unchanged until it takes it off.
#pragma once

#include <cstdint>
#include <functional>

namespace quillotron {

// The exit code of a run ended by Ctrl+C (128 + SIGINT, as shells report it).
constexpr int exitInterrupted = 130;

// Installs the handlers; later calls do nothing. main() calls it first, so
// that Ctrl+C ends every run the same way; putting a name on the list calls
// it too.
void installInterruptHandlers();

enum class RemovalKind { file, folder };

// Puts `path` on the list; returns its slot, or -1 when the list is full
// (the path is then only removed by its owner).
int enlistForRemoval(const char* path, RemovalKind kind);
// Takes the slot's path off the list and sets `slot` to -1.
void delistForRemoval(int& slot);
// Empties the list without removing anything: a child process made by fork
// leaves its parent's files to the parent.
void forgetRemovals();

// The child process the run waits on (a validator check): stopped by the
// handler before the files go, so that none of them is still held open.
// A process id on Linux, a process HANDLE on Windows; 0 for none. On
// Windows a call once the handler has begun waits for the end of the
// process, so that the run says nothing of the child the handler stopped.
void watchChildProcess(intptr_t child);

#if defined(_WIN32)
// Runs `start`, which starts a child process and returns its HANDLE (0 when
// it could not), and watches the child, with no interrupt between the two:
// the console handler runs on a thread of its own, and waits until the
// child is watched (or, once it has begun, keeps `start` from running).
intptr_t startWatchedChild(const std::function<intptr_t()>& start);
#endif

#if defined(_WIN32)
// What the console's control handler does with `event` (CTRL_C_EVENT ...):
// for the events above it removes the list and ends the process with
// exitInterrupted; for others it returns false.
bool onConsoleEvent(unsigned long event);
#endif

}  // namespace quillotron
