#include "tools/validate/validate_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tools/validate/validate_progress.h"

#if !defined(_WIN32)
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quillotron {

namespace {

int progressDescriptor = -1;

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

#if !defined(_WIN32)
void writeAll(int descriptor, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(descriptor, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}
#endif

}  // namespace

void setProgressChannel(int descriptor) { progressDescriptor = descriptor; }

void noteProgress(const std::string& step) {
#if !defined(_WIN32)
    if (progressDescriptor >= 0) writeAll(progressDescriptor, "N " + oneLine(step) + "\n");
#else
    (void)step;
#endif
}


#if defined(_WIN32)

bool checksRunIsolated() { return false; }

CheckReport runCheck(const ValidationCheck& check, const CheckContext& context, double) {
    const CheckResult result = runValidationCheck(check, context);
    return CheckReport{check.name, result.passed, oneLine(result.detail), result.processCalls, result.processSeconds};
}

#else

bool checksRunIsolated() { return true; }

namespace {

// What the child said: its progress notes and its result line.
struct ChildWords {
    std::string lastNote;
    bool haveResult = false;
    bool passed = false;
    std::string detail;
    int64_t processCalls = 0;
    double processSeconds = 0.0;
    std::string pending;  // an unfinished line

    void take(const char* bytes, size_t count) {
        pending.append(bytes, count);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.size() < 2) continue;
            const std::string text = line.substr(2);
            if (line[0] == 'N') lastNote = text;
            if (line[0] == 'T') {
                long long calls = 0;
                double seconds = 0.0;
                if (std::sscanf(text.c_str(), "%lld %lf", &calls, &seconds) == 2) {
                    processCalls = calls;
                    processSeconds = seconds;
                }
            }
            if (line[0] == 'P' || line[0] == 'F') {
                haveResult = true;
                passed = line[0] == 'P';
                detail = text;
            }
        }
    }
};

[[noreturn]] void runInChild(const ValidationCheck& check, const CheckContext& context, int descriptor) {
    setProgressChannel(descriptor);
    const CheckResult result = runValidationCheck(check, context);
    char timing[64];
    std::snprintf(timing, sizeof timing, "T %lld %.9g\n", static_cast<long long>(result.processCalls),
                  result.processSeconds);
    writeAll(descriptor, timing);
    writeAll(descriptor, std::string(result.passed ? "P " : "F ") + oneLine(result.detail) + "\n");
    close(descriptor);
    _exit(0);
}

std::string duringNote(const std::string& note) { return note.empty() ? "" : " during: " + note; }

}  // namespace

CheckReport runCheck(const ValidationCheck& check, const CheckContext& context, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    CheckReport report{check.name, false, "", 0, 0.0};
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        report.detail = "cannot make a pipe for the child process";
        return report;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        report.detail = "cannot start a child process";
        return report;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        runInChild(check, context, pipeEnds[1]);
    }
    close(pipeEnds[1]);

    ChildWords words;
    const Clock::time_point deadline = started + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(timeoutSeconds));
    bool timedOut = false;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd watch{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char bytes[4096];
        const ssize_t n = read(pipeEnds[0], bytes, sizeof bytes);
        if (n <= 0) break;  // the child closed its end or ended
        words.take(bytes, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    report.processCalls = words.processCalls;
    report.processSeconds = words.processSeconds;

    if (timedOut) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", timeoutSeconds);
        report.detail = std::string("did not finish within ") + limit + " s" + duringNote(words.lastNote);
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        report.detail = "crashed with signal " + std::to_string(signal) + " (" + strsignal(signal) + ")" +
                        duringNote(words.lastNote);
    } else if (!words.haveResult) {
        report.detail = "ended without a result, exit code " + std::to_string(WEXITSTATUS(status)) +
                        duringNote(words.lastNote);
    } else {
        report.passed = words.passed;
        report.detail = words.detail;
    }
    return report;
}

#endif

}  // namespace quillotron
