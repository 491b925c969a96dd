/*
 * Runs a check in a child process and turns what comes back through the pipe, and the way the
 * child ended, into one CheckResult. The child sends one-letter lines by way of runInChild and
 * noteProgress; in the parent, ChildWords puts the arriving bytes together into lines and keeps
 * the newest note, the timing and the result. runCheck reads them once the child has ended and
 * uses the last note to say where a failed child was.
 */
#include "tools/validate/validate_runner.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "tools/commands.h"
#include "tools/common/child_process.h"
#include "tools/common/exit_code.h"
#include "tools/validate/validate_progress.h"

namespace quillotron {

namespace {

int progressDescriptor = -1;

// A line break inside a note or detail would end its line early and make the rest look like a new
// message.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// What the child said: its progress notes and its result line.
struct ChildWords {
    std::string lastNote;
    bool haveResult = false;
    bool passed = false;
    std::string detail;
    int64_t processCalls = 0;
    double processSeconds = 0.0;
    std::string pending;  // an unfinished line

    // Bytes may arrive cut anywhere: after "N blo" nothing is taken and the piece waits in
    // `pending`; when "ck size 2" and a line break follow, the note becomes "block size 2".
    void take(const char* bytes, size_t count) {
        pending.append(bytes, count);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Shorter than a letter and its space, so there is no message in it; "P " with an
            // empty detail is long enough and counts.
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

// The child's side: its progress notes ("N step"), then "T calls seconds"
// and the result, "P detail" or "F detail".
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

void setProgressChannel(int descriptor) { progressDescriptor = descriptor; }

void noteProgress(const std::string& step) {
    if (progressDescriptor >= 0) writeAll(progressDescriptor, "N " + oneLine(step) + "\n");
}

CheckResult runCheck(const ValidationCheck& check, const CheckContext& context, double timeoutSeconds) {
    CheckResult report;
    ChildWords words;
    auto heard = [&](const char* bytes, size_t count) { words.take(bytes, count); };
#if defined(_WIN32)
    const ChildEnding ending = runToolInChildProcess(
        {validateCheckChildWord, context.modulePath, check.name, context.folder}, heard, timeoutSeconds);
#else
    const ChildEnding ending = runInChildProcess(
        [&](int descriptor) { runInChild(check, context, descriptor); }, heard, timeoutSeconds);
#endif
    if (ending.outOfMemory) throw std::bad_alloc();  // for the command boundary, as in the tool's own process
    report.processCalls = words.processCalls;
    report.processSeconds = words.processSeconds;

    // The order ranks the causes: a time-out is named before a crash, and a crash counts even when
    // a result line had already arrived, so a child that reports success and then crashes still
    // fails.
    if (!ending.started) {
        report.detail = "cannot start a child process";
    } else if (ending.timedOut) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", timeoutSeconds);
        report.detail = std::string("did not finish within ") + limit + " s" + duringNote(words.lastNote);
    } else if (const std::string crash = crashWords(ending); !crash.empty()) {
        report.detail = crash + duringNote(words.lastNote);
    } else if (!words.haveResult) {
        report.detail = "ended without a result, exit code " + std::to_string(ending.exitCode) +
                        duringNote(words.lastNote);
    } else {
        report.passed = words.passed;
        report.detail = words.detail;
    }
    return report;
}

int runCheckForParent(const std::string& name, const CheckContext& context) {
    const ValidationCheck* chosen = name == identifyCheck().name ? &identifyCheck() : nullptr;
    for (const ValidationCheck& check : validationChecks())
        if (name == check.name) chosen = &check;
    if (chosen == nullptr) return exitUsage;
#if defined(_WIN32)
    runInChild(*chosen, context, becomeChildProcess());
#else
    // The result lines go straight to descriptor 1, past stdio, so buffered text is written out
    // first to keep it from landing after or among them.
    std::fflush(stdout);
    runInChild(*chosen, context, 1);
#endif
    return exitOk;
}

}  // namespace quillotron
