/*
 * Runs a piece of work in a separate process, relays what it writes through a pipe until the pipe
 * ends or a time limit passes, and turns the process's final status into a ChildEnding. On Windows
 * the child is the running executable started again; elsewhere it is a fork that calls the work
 * directly. Both parents start the child under the interrupt watch, close their own write end,
 * drain the pipe, kill on timeout, wait for the child, and only then clear the watch. Their write
 * end must go because a pipe reports its end only once no process holds that side open.
 */
#include "tools/common/child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/common/interrupt_cleanup.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "tools/common/windows_text.h"
#else
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quillotron {

namespace {

using Clock = std::chrono::steady_clock;

// Counts from the moment the caller noted, so time spent starting the child uses up the limit. The
// cast keeps fractions: 0.25 becomes 250 ms.
Clock::time_point deadlineAfter(Clock::time_point started, double seconds) {
    return started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

void writeAll(int descriptor, const std::string& text) {
    size_t done = 0;
    // One call may take only part of the text, so each round goes on from the bytes already
    // written.
    while (done < text.size()) {
#if defined(_WIN32)
        const int n = _write(descriptor, text.data() + done, static_cast<unsigned>(text.size() - done));
#else
        const ssize_t n = write(descriptor, text.data() + done, text.size() - done);
#endif
        if (n < 0 && errno == EINTR) continue;
        // Any other error ends the writing silently; the caller is not told how much went out.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

#if defined(_WIN32)

namespace {

std::string exceptionName(unsigned long code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW: return "floating-point trap";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case 0xC0000409: return "stack buffer overrun";
    default: return "exception";
    }
}

// One argument of a command line as CommandLineToArgvW and the C runtime
// read it back: quoted, with the backslashes before a quote doubled.
std::wstring quotedArgument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    // Backslashes are held back until the next character is known, since only those before a quote
    // are doubled.
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3, the last escaping the quote; before
        // any other character it stays one.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes stand before the closing quote, which would otherwise be read as a
    // literal one.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// The exception code becomes the exit code, by which runToolInChildProcess recognises a crash.
LONG WINAPI endWithExceptionCode(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The caller owns the copy and closes it; nullptr means there was no handle or it could not be
// duplicated.
HANDLE inheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

}  // namespace

std::string crashWords(const ChildEnding& ending) {
    if (ending.exception == 0) return {};
    char text[96];
    std::snprintf(text, sizeof text, "crashed with exception 0x%08lX (%s)", ending.exception,
                  exceptionName(ending.exception).c_str());
    return text;
}

int becomeChildProcess() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(endWithExceptionCode);
    const int descriptor = _fileno(stdout);
    // Flushed first, so that text already buffered goes out under the old mode.
    std::fflush(stdout);
    // Text mode would write each line feed as two bytes and alter binary output.
    _setmode(descriptor, _O_BINARY);
    return descriptor;
}

ChildEnding runToolInChildProcess(const std::vector<std::string>& arguments,
                                  const std::function<void(const char* bytes, size_t count)>& onBytes,
                                  double timeoutSeconds) {
    const Clock::time_point started = Clock::now();
    ChildEnding ending;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
        ending.started = false;
        return ending;
    }
    // The pipe was made inheritable for the child's sake, but a read end in the child would keep
    // its writes from failing after the parent closes its own.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                     OPEN_EXISTING, 0, nullptr);
    const HANDLE errors = inheritableCopy(GetStdHandle(STD_ERROR_HANDLE));

    std::wstring commandLine = quotedArgument(runningExecutable());
    for (const std::string& argument : arguments) commandLine += L" " + quotedArgument(wideFromTool(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writeEnd;
    // Without a standard error of its own to share, the child's error text joins the pipe and
    // reaches onBytes.
    startup.hStdError = errors != nullptr ? errors : writeEnd;
    PROCESS_INFORMATION child{};
    std::fflush(stdout);
    std::fflush(stderr);
    const BOOL made = startWatchedChild([&]() -> intptr_t {
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
            return 0;
        return reinterpret_cast<intptr_t>(child.hProcess);
    }) != 0;
    CloseHandle(writeEnd);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (errors != nullptr) CloseHandle(errors);
    if (!made) {
        CloseHandle(readEnd);
        ending.started = false;
        return ending;
    }
    CloseHandle(child.hThread);

    const bool limited = timeoutSeconds > 0.0;
    const Clock::time_point deadline = deadlineAfter(started, limited ? timeoutSeconds : 0.0);
    while (true) {
        // Peeking first matters because ReadFile on an empty pipe blocks, and the deadline would
        // go unchecked.
        DWORD waiting = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr)) break;  // the child's end is closed
        if (waiting > 0) {
            char bytes[4096];
            DWORD n = 0;
            if (!ReadFile(readEnd, bytes, std::min<DWORD>(waiting, sizeof bytes), &n, nullptr) || n == 0) break;
            onBytes(bytes, n);
            continue;
        }
        if (limited && Clock::now() >= deadline) {
            ending.timedOut = true;
            break;
        }
        // Sleeps until the child ends or 10 ms pass; the pipe says the rest.
        WaitForSingleObject(child.hProcess, 10);
    }
    CloseHandle(readEnd);
    if (ending.timedOut) TerminateProcess(child.hProcess, 1);
    // Termination completes asynchronously, and a child may close its output before it ends; the
    // exit code is final only after this wait.
    WaitForSingleObject(child.hProcess, INFINITE);
    watchChildProcess(0);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    // 0xC0000005 is taken as an exception, while an ordinary exit code such as 3 leaves the field
    // 0.
    if (!ending.timedOut && code >= 0xC0000000u) ending.exception = code;
    ending.exitCode = static_cast<int>(code);
    return ending;
}

#else

namespace {

// The exit codes of a child whose work threw.
constexpr int childOutOfMemory = 121;
constexpr int childThrew = 122;

}  // namespace

std::string crashWords(const ChildEnding& ending) {
    return ending.signal != 0 ? "crashed with " + signalName(ending.signal) : std::string();
}

std::string signalName(int signal) { return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"; }

ChildEnding runInChildProcess(const std::function<void(int descriptor)>& work,
                              const std::function<void(const char* bytes, size_t count)>& onBytes,
                              double timeoutSeconds) {
    const Clock::time_point started = Clock::now();
    ChildEnding ending;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        ending.started = false;
        return ending;
    }
    // The fork copies unflushed buffers, and the same text could then be written by both
    // processes.
    std::fflush(stdout);
    std::fflush(stderr);
    // No interrupt between the fork and the watch: the handler, which stops
    // the watched child, runs once the signals are let through again.
    sigset_t interrupts;
    sigset_t before;
    sigemptyset(&interrupts);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signalNumber);
    sigprocmask(SIG_BLOCK, &interrupts, &before);
    const pid_t child = fork();
    if (child > 0) watchChildProcess(child);
    // The parent, or a failed fork, restores the mask here; the child stays blocked until
    // forgetRemovals has run.
    if (child != 0) sigprocmask(SIG_SETMASK, &before, nullptr);
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        ending.started = false;
        return ending;
    }
    if (child == 0) {
        forgetRemovals();
        sigprocmask(SIG_SETMASK, &before, nullptr);
        close(pipeEnds[0]);
        // An exception must not unwind into the caller's code inside the second process, so it
        // becomes an exit code.
        try {
            work(pipeEnds[1]);
        } catch (const std::bad_alloc&) {
            _exit(childOutOfMemory);
        } catch (...) {
            _exit(childThrew);
        }
        close(pipeEnds[1]);
        // _exit skips exit handlers and stdio flushing, so the work's output has to go through the
        // descriptor.
        _exit(0);
    }
    close(pipeEnds[1]);

    const bool limited = timeoutSeconds > 0.0;
    const Clock::time_point deadline = deadlineAfter(started, limited ? timeoutSeconds : 0.0);
    while (true) {
        long long wait = 1000;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                ending.timedOut = true;
                break;
            }
            // With 2.5 seconds left the waits are about 1000, 1000 and 500 ms; without a limit the
            // loop just wakes each second.
            wait = std::min<long long>(left, 1000);
        }
        pollfd watch{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(wait));
        if (ready < 0 && errno != EINTR) break;
        // An elapsed wait or a signal is no end of the pipe; the next round works out the
        // remaining time again.
        if (ready <= 0) continue;
        char bytes[4096];
        const ssize_t n = read(pipeEnds[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the child closed its end or ended
        onBytes(bytes, static_cast<size_t>(n));
    }
    // Closed before waiting, so that a child still writing gets an error or SIGPIPE instead of
    // blocking on a full pipe while the parent waits for it.
    close(pipeEnds[0]);
    if (ending.timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Cleared only after the child is reaped, when its process number may be given to another
    // process.
    watchChildProcess(0);
    // A child killed at the limit normally shows SIGKILL here too, so timedOut tells it from a
    // crash.
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
    ending.outOfMemory = WIFEXITED(status) && ending.exitCode == childOutOfMemory;
    return ending;
}

#endif

}  // namespace quillotron
