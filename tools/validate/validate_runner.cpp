#include "tools/validate/validate_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/common/child_process.h"
#include "tools/validate/validate_progress.h"

#if !defined(_WIN32)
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

void runInChild(const ValidationCheck& check, const CheckContext& context, int descriptor) {
    setProgressChannel(descriptor);
    const CheckResult result = runValidationCheck(check, context);
    char timing[64];
    std::snprintf(timing, sizeof timing, "T %lld %.9g\n", static_cast<long long>(result.processCalls),
                  result.processSeconds);
    writeAll(descriptor, timing);
    writeAll(descriptor, std::string(result.passed ? "P " : "F ") + oneLine(result.detail) + "\n");
}

std::string duringNote(const std::string& note) { return note.empty() ? "" : " during: " + note; }

}  // namespace

CheckReport runCheck(const ValidationCheck& check, const CheckContext& context, double timeoutSeconds) {
    CheckReport report{check.name, false, "", 0, 0.0};
    ChildWords words;
    const ChildEnding ending = runInChildProcess(
        [&](int descriptor) { runInChild(check, context, descriptor); },
        [&](const char* bytes, size_t count) { words.take(bytes, count); }, timeoutSeconds);
    if (ending.outOfMemory) throw std::bad_alloc();  // for the command boundary, as in the tool's own process
    report.processCalls = words.processCalls;
    report.processSeconds = words.processSeconds;

    if (!ending.started) {
        report.detail = "cannot start a child process";
    } else if (ending.timedOut) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", timeoutSeconds);
        report.detail = std::string("did not finish within ") + limit + " s" + duringNote(words.lastNote);
    } else if (ending.signal != 0) {
        report.detail = "crashed with " + signalName(ending.signal) + duringNote(words.lastNote);
    } else if (!words.haveResult) {
        report.detail = "ended without a result, exit code " + std::to_string(ending.exitCode) +
                        duringNote(words.lastNote);
    } else {
        report.passed = words.passed;
        report.detail = words.detail;
    }
    return report;
}

#endif

}  // namespace quillotron
