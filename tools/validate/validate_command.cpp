/*
 * Turns the validate command line into a run of checks and reports it as text or JSON. runValidate
 * settles the options first, then writes the WAVE files to a scratch folder, runs the identify
 * check to learn the module's ID, and passes the chosen checks one by one to runCheck. A child
 * process comes in through runValidateCheckChild and rebuilds the same file paths from the
 * folder's path. Each result goes into RunSummary, which feeds the final counts, the JSON object
 * and the exit code.
 */
#include "tools/validate/validate_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <memory>
#include <optional>
#include <utility>

#include "tools/common/counted.h"
#include "tools/common/error_line.h"
#include "tools/common/memory_step.h"
#include "tools/common/json_writer.h"
#include "tools/common/module_loader.h"
#include "tools/common/path_checks.h"
#include "tools/common/tool_result.h"
#include "tools/validate/validate_files.h"
#include "tools/validate/validate_runner.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

namespace {

// Above 3000, so that the loop goodWave writes, frames 1000 to 3000, lies within the data.
constexpr int32_t goodFrames = 4410;  // 0.1 s at 44100 Hz

constexpr const char* validateFooter = R"(Interface checks apply to any module of this interface; player checks run
when the module's ID is QX_Quillotron. Each check loads the module itself,
in a child process of its own: a crash or a hang past --timeout fails that
check and the run goes on. The time per process call is shown for each
check that makes process calls; it is reported, never judged.
The checks write their WAVE files into a temporary folder and remove it,
also when the run is interrupted.
Exit codes: 0 all checks passed, 1 a check failed or the module is missing,
2 bad option.)";

// The run's files in `folder`, by the names prepareFiles writes them under:
// a check's child process finds them there.
CheckContext describeFiles(const std::string& modulePath, const std::string& folder) {
    // Builds paths only and touches no file, so parent and child can both call it and get the same
    // context.
    CheckContext context;
    context.modulePath = modulePath;
    context.folder = folder;
    context.goodFrames = goodFrames;
    context.goodFile = textOf(pathOf(folder) / "good.wav");
    int number = 0;
    for (const HostileFile& file : hostileFiles()) {
        // The number is the file's place in hostileFiles(), so the first is hostile-0.wav;
        // prepareFiles relies on the same order to pair paths with bytes.
        const std::string name = "hostile-" + std::to_string(number++) + ".wav";
        context.hostileFiles.push_back(
            HostileFilePath{file.name, textOf(pathOf(folder) / pathOf(name)), file.refused});
    }
    return context;
}

Outcome<CheckContext> prepareFiles(const std::string& modulePath, ScratchFolder& folder) {
    if (!folder.ok()) return ToolError{exitModuleProblem, "cannot make a temporary folder"};
    CheckContext context = describeFiles(modulePath, folder.path());
    const std::vector<HostileFile> files = hostileFiles();
    bool written = !folder.write("good.wav", goodWave(goodFrames)).empty();
    // A failed write ends the loop, and the one error below covers the good file and the hostile
    // ones alike.
    for (size_t i = 0; i < files.size() && written; ++i)
        written = !folder.write(textOf(pathOf(context.hostileFiles[i].path).filename()), files[i].bytes).empty();
    if (!written) return ToolError{exitModuleProblem, "cannot write the test files"};
    return context;
}

std::vector<const ValidationCheck*> chosenChecks(const std::vector<std::string>& only, std::string& unknown) {
    std::vector<const ValidationCheck*> chosen;
    for (const ValidationCheck& check : validationChecks()) {
        // Walking the registered checks rather than the names keeps their order and runs a check
        // once however often it is named: make,exports,make gives exports, then make.
        if (only.empty() || std::find(only.begin(), only.end(), check.name) != only.end()) chosen.push_back(&check);
    }
    for (const std::string& name : only) {
        const bool known = std::any_of(validationChecks().begin(), validationChecks().end(),
                                       [&](const ValidationCheck& check) { return name == check.name; });
        // With several unknown names the last one is reported.
        if (!known) unknown = name;
    }
    return chosen;
}

const char* setName(CheckScope scope) { return scope == CheckScope::player ? "player" : "interface"; }

// Microseconds per process call; negative when the check made none.
double microsecondsPerCall(const CheckResult& report) {
    // For example 0.002 s over 100 calls gives 20; the test for calls also avoids dividing by
    // zero.
    return report.processCalls > 0 ? report.processSeconds * 1e6 / static_cast<double>(report.processCalls) : -1.0;
}

struct RunSummary {
    std::string moduleId;
    bool playerChecksRun = false;
    std::vector<std::pair<const ValidationCheck*, CheckResult>> reports;
    size_t failed = 0;
};

void printLine(std::ostream& out, const ValidationCheck& check, const CheckResult& report) {
    char timing[32] = "";
    if (const double micros = microsecondsPerCall(report); micros >= 0.0) {
        std::snprintf(timing, sizeof timing, "%.2f us/call", micros);
    }
    char line[128];
    // Name and timing go through the fixed buffer for their columns; the detail is streamed after
    // it, so its length is not cut.
    std::snprintf(line, sizeof line, "  %s  %-22s %14s  ", report.passed ? "PASS" : "FAIL", check.name, timing);
    out << line << report.detail << "\n";
}

void printJson(std::ostream& out, const ValidateOptions& request, const RunSummary& run) {
    JsonWriter json(out);
    json.beginObject();
    json.key("module").value(request.modulePath);
    json.key("module_id").value(run.moduleId);
    json.key("isolated").value(true);  // each check in a child process
    json.key("player_checks").value(run.playerChecksRun);
    json.key("checks").beginArray();
    for (const auto& [check, report] : run.reports) {
        json.beginObject();
        json.key("name").value(check->name);
        json.key("set").value(setName(check->scope));
        json.key("passed").value(report.passed);
        json.key("detail").value(report.detail);
        json.key("process_calls").value(report.processCalls);
        json.key("microseconds_per_call");
        // A check without process calls gets null here, so a reader can tell it from a measured
        // time of zero.
        if (const double micros = microsecondsPerCall(report); micros >= 0.0) {
            json.value(micros);
        } else {
            json.null();
        }
        json.endObject();
    }
    json.endArray();
    json.key("passed").value(static_cast<int64_t>(run.reports.size() - run.failed));
    json.key("failed").value(static_cast<int64_t>(run.failed));
    json.endObject();
}

}  // namespace

// The order of the tests sets the exit code when several things are wrong: bad options give
// exitUsage before a module that cannot be read gives exitModuleProblem, and no file is written
// until these tests are through.
int runValidate(const ValidateOptions& request, std::ostream& out, std::ostream& err) {
    // Listing comes before the module path is looked at, so --list works without a module.
    if (request.list) {
        // Goes through the full list once per set, so each set stands under its own heading.
        for (CheckScope scope : {CheckScope::anyModule, CheckScope::player}) {
            out << (scope == CheckScope::anyModule ? "Interface checks (any module of this interface):\n"
                                                   : "Player checks (when the module is this player):\n");
            for (const ValidationCheck& check : validationChecks()) {
                if (check.scope != scope) continue;
                char line[160];
                std::snprintf(line, sizeof line, "  %-22s %s\n", check.name, check.summary);
                out << line;
            }
        }
        const std::vector<LeftOutCheck> left = leftOutChecks();
        if (!left.empty()) out << "Not in this build:\n";
        for (const LeftOutCheck& check : left) {
            char line[200];
            std::snprintf(line, sizeof line, "  %-22s %s\n", check.name, check.why);
            out << line;
        }
        return exitOk;
    }
    if (request.modulePath.empty()) {
        err << errorLine("validate", badOption("give the module file to check"));
        return exitUsage;
    }
    std::string unknown;
    const std::vector<const ValidationCheck*> checks = chosenChecks(request.only, unknown);
    if (!unknown.empty()) {
        err << errorLine("validate", badOption("no check named \"" + unknown + "\" (see quillotron validate --list)"));
        return exitUsage;
    }
    // Written as a negation so that NaN, for which the comparison is false, is refused too.
    if (!(request.timeoutSeconds > 0.0)) {
        err << errorLine("validate", badOption("--timeout must be more than 0 seconds"));
        return exitUsage;
    }
    if (std::optional<std::string> problem = inputFileProblem(request.modulePath)) {
        err << errorLine("validate", {exitModuleProblem, "cannot read module " + request.modulePath + ": " + *problem});
        return exitModuleProblem;
    }
    if (std::optional<std::string> note = otherBuildNote(request.modulePath)) {
        err << errorLine("validate", {exitModuleProblem, "cannot load module " + shownPath(request.modulePath) + ": " + *note});
        return exitModuleProblem;
    }
    const MemoryStep step("checking module " + request.modulePath, exitInputProblem);
    // Must outlive all the runCheck calls below, since its destructor removes the files the checks
    // read.
    ScratchFolder folder;
    Outcome<CheckContext> context = prepareFiles(request.modulePath, folder);
    if (!context) {
        return reportError(err, "validate", context.error());
    }

    // A file that does not load fails here, once, rather than in every check.
    const CheckResult identity = runCheck(identifyCheck(), *context, request.timeoutSeconds);
    if (!identity.passed) {
        err << errorLine("validate", {exitModuleProblem, "cannot load module " + shownPath(request.modulePath) + ": " + identity.detail});
        return exitModuleProblem;
    }
    RunSummary run;
    run.moduleId = identity.detail;
    // Compares text, not addresses, because moduleId is a std::string.
    run.playerChecksRun = run.moduleId == playerModuleId;

    if (!request.json) {
        out << "Validating " << request.modulePath << ", module ID \"" << run.moduleId << "\" ("
            << "each check in its own process)\n";
        // A check may take up to the timeout, so what is known is shown before the wait.
        out.flush();
    }
    std::optional<CheckScope> heading;
    for (const ValidationCheck* check : checks) {
        // A skipped check gets no report and so counts neither as passed nor as failed.
        if (check->scope == CheckScope::player && !run.playerChecksRun) continue;
        // An empty optional differs from any scope, so the first check prints its heading; as the
        // interface checks come first in the list, a heading is not repeated.
        if (!request.json && heading != check->scope) {
            heading = check->scope;
            out << (check->scope == CheckScope::anyModule ? "Interface checks:\n" : "Player checks:\n");
        }
        const CheckResult report = runCheck(*check, *context, request.timeoutSeconds);
        if (!report.passed) ++run.failed;
        run.reports.emplace_back(check, report);
        if (!request.json) {
            printLine(out, *check, report);
            out.flush();
        }
    }
    if (request.json) {
        printJson(out, request, run);
    } else {
        if (!run.playerChecksRun) {
            out << "Player checks: not run (they run on module ID \"" << playerModuleId << "\")\n";
        }
        out << counted(static_cast<int64_t>(run.reports.size()), "check") << ": " << run.reports.size() - run.failed
            << " passed, " << run.failed << " failed\n";
    }
    // The casts give both branches the type int.
    return run.failed == 0 ? static_cast<int>(exitOk) : static_cast<int>(exitChecksFailed);
}

int runValidateCheckChild(const std::string& modulePath, const std::string& check, const std::string& folder) {
    return runCheckForParent(check, describeFiles(modulePath, folder));
}

void addValidateCommand(CLI::App& app, CommandAction& action) {
    // Shared, because the options bind to its fields and the callback and the action use it after
    // this function has returned.
    auto request = std::make_shared<ValidateOptions>();
    CLI::App* validate = app.add_subcommand(
        "validate", "Run host-side checks that any module of this interface must pass, and the player's own");
    validate->footer(validateFooter);
    validate->add_option("module", request->modulePath, "The module file, e.g. build/native/Module.sem (required)");
    validate->add_option("--timeout", request->timeoutSeconds, "Seconds a check may take before it fails")
        ->capture_default_str();
    // One value per use of the option: if it took a list of words, --check record Module.sem would
    // take the module's path as a second check name. Repeated uses add up, and make,record splits
    // at the comma.
    validate->add_option("--check", request->only, "Run only the named check; repeat it, or give a comma list")
        ->type_size(1)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->delimiter(',')
        ->allow_extra_args(false);
    validate->add_flag("--list", request->list, "List the checks and run none");
    validate->add_flag("--json", request->json, "Print the results as one JSON object (bytes of names that are not UTF-8 become U+FFFD)");
    // Parsing only stores the run in action; the caller starts it later with its own streams, so
    // action must outlive the parse.
    validate->callback([&action, request] {
        action = [request](std::ostream& out, std::ostream& err) { return runValidate(*request, out, err); };
    });
}

}  // namespace quillotron
