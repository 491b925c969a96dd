#include "tools/common/child_process.h"

#if !defined(_WIN32)

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillotron {

namespace {

// The exit codes of a child whose work threw.
constexpr int childOutOfMemory = 121;
constexpr int childThrew = 122;

}  // namespace

void writeAll(int descriptor, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(descriptor, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string signalName(int signal) { return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"; }

ChildEnding runInChildProcess(const std::function<void(int descriptor)>& work,
                              const std::function<void(const char* bytes, size_t count)>& onBytes,
                              double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    ChildEnding ending;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        ending.started = false;
        return ending;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        ending.started = false;
        return ending;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        try {
            work(pipeEnds[1]);
        } catch (const std::bad_alloc&) {
            _exit(childOutOfMemory);
        } catch (...) {
            _exit(childThrew);
        }
        close(pipeEnds[1]);
        _exit(0);
    }
    close(pipeEnds[1]);

    const bool limited = timeoutSeconds > 0.0;
    const Clock::time_point deadline =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limited ? timeoutSeconds : 0.0));
    while (true) {
        long long wait = 1000;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                ending.timedOut = true;
                break;
            }
            wait = std::min<long long>(left, 1000);
        }
        pollfd watch{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(wait));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char bytes[4096];
        const ssize_t n = read(pipeEnds[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the child closed its end or ended
        onBytes(bytes, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    if (ending.timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
    ending.outOfMemory = WIFEXITED(status) && ending.exitCode == childOutOfMemory;
    return ending;
}

}  // namespace quillotron

#endif
