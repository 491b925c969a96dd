/*
 * Provides the validate subcommand: it registers the options, screens a request, writes the test
 * files and then drives the chosen checks one after another, printing a line for each and a total.
 * Parsing only stores an action; the work starts when the caller runs that action. Usage errors
 * are settled before any file is written, and the scratch folder lives until the last check has
 * reported.
 */
#include "tools/validate_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "tools/tool_result.h"
#include "tools/validate_files.h"
#include "tools/validate_runner.h"

namespace quillotron {

namespace {

// Must stay above 3000, because goodWave puts its loop at 1000 to 3000 whatever length it is
// given; 4410 frames hold the whole loop.
constexpr int32_t goodFrames = 4410;  // 0.1 s at 44100 Hz

constexpr const char* validateFooter = R"(Each check loads the module itself. On Linux every check runs in a child
process of its own: a crash or a hang past --timeout fails that check and
the run goes on. The Windows build runs the checks in its own process.
The checks write their WAVE files into a temporary folder and remove it.
Exit codes: 0 all checks passed, 1 a check failed or the module is missing,
2 bad option.)";

// The first failed write ends this with an error and no context. The returned paths are good only
// while the caller keeps the folder object alive, since its destructor deletes the files.
Outcome<CheckContext> prepareFiles(const std::string& modulePath, const ScratchFolder& folder) {
    CheckContext context;
    context.modulePath = modulePath;
    context.folder = folder.path();
    context.goodFrames = goodFrames;
    if (!folder.ok()) return ToolError{exitModuleProblem, "cannot make a temporary folder"};
    context.goodFile = folder.write("good.wav", goodWave(goodFrames));
    if (context.goodFile.empty()) return ToolError{exitModuleProblem, "cannot write the test files"};
    int number = 0;
    for (const HostileFile& file : hostileFiles()) {
        // Files are numbered in list order from hostile-0.wav, and the readable name travels
        // separately, so it need not be a legal file name.
        const std::string path = folder.write("hostile-" + std::to_string(number++) + ".wav", file.bytes);
        if (path.empty()) return ToolError{exitModuleProblem, "cannot write the test files"};
        context.hostileFiles.push_back(HostileFilePath{file.name, path, file.refused});
    }
    return context;
}

// The result follows the order of validationChecks, not of the command line, and a name given
// twice selects its check once. An empty list selects all. The pointers refer into that list, so
// it must outlive them. When several names match nothing, unknown ends up holding the last of
// them.
std::vector<const ValidationCheck*> chosenChecks(const std::vector<std::string>& only, std::string& unknown) {
    std::vector<const ValidationCheck*> chosen;
    for (const ValidationCheck& check : validationChecks()) {
        if (only.empty() || std::find(only.begin(), only.end(), check.name) != only.end()) chosen.push_back(&check);
    }
    for (const std::string& name : only) {
        const bool known = std::any_of(validationChecks().begin(), validationChecks().end(),
                                       [&](const ValidationCheck& check) { return name == check.name; });
        if (!known) unknown = name;
    }
    return chosen;
}

}  // namespace

int runValidate(const ValidateRequest& request, std::ostream& out, std::ostream& err) {
    // Handled before the module path is tested, so --list works without a module.
    if (request.list) {
        for (const ValidationCheck& check : validationChecks()) {
            char line[160];
            std::snprintf(line, sizeof line, "  %-22s %s\n", check.name, check.summary);
            out << line;
        }
        return exitOk;
    }
    if (request.modulePath.empty()) {
        err << "quillotron validate: give the module file to check (see --help)\n";
        return exitUsage;
    }
    std::string unknown;
    const std::vector<const ValidationCheck*> checks = chosenChecks(request.only, unknown);
    if (!unknown.empty()) {
        err << "quillotron validate: no check named \"" << unknown << "\" (see --list)\n";
        return exitUsage;
    }
    // The negated comparison also rejects NaN, which a plain "<= 0.0" test would let through.
    if (!(request.timeoutSeconds > 0.0)) {
        err << "quillotron validate: --timeout must be more than 0 seconds\n";
        return exitUsage;
    }
    if (!std::ifstream(request.modulePath, std::ios::binary)) {
        err << "quillotron validate: cannot read module " << request.modulePath << "\n";
        return exitModuleProblem;
    }
    ScratchFolder folder;
    Outcome<CheckContext> context = prepareFiles(request.modulePath, folder);
    if (!context) {
        err << "quillotron validate: " << context.error().message << "\n";
        return context.error().exitCode;
    }

    out << "Validating " << request.modulePath << " ("
        << (checksRunIsolated() ? "each check in its own process" : "all checks in this process") << ")\n";
    // Flushed here and after each result, so the lines already printed survive if a check brings
    // down this process.
    out.flush();
    size_t failed = 0;
    for (const ValidationCheck* check : checks) {
        const CheckReport report = runCheck(*check, *context, request.timeoutSeconds);
        char line[96];
        std::snprintf(line, sizeof line, "  %s  %-22s", report.passed ? "PASS" : "FAIL", report.name.c_str());
        // The detail bypasses the fixed buffer, so its length is not limited by it.
        out << line << report.detail << "\n";
        out.flush();
        if (!report.passed) ++failed;
    }
    out << checks.size() << " checks: " << checks.size() - failed << " passed, " << failed << " failed\n";
    return failed == 0 ? static_cast<int>(exitOk) : static_cast<int>(exitChecksFailed);
}

void addValidateCommand(CLI::App& app, CommandAction& action) {
    // The options keep references to these fields and fill them during parsing, after this
    // function has returned. The callback and the action share ownership, which keeps the request
    // alive until the run.
    auto request = std::make_shared<ValidateRequest>();
    CLI::App* validate = app.add_subcommand("validate", "Run host-side checks that any module of this interface must pass");
    validate->footer(validateFooter);
    validate->add_option("module", request->modulePath, "The module file, e.g. build/native/Module.sem (required)");
    validate->add_option("--timeout", request->timeoutSeconds, "Seconds a check may take before it fails")
        ->capture_default_str();
    validate->add_option("--check", request->only, "Run only the named checks (repeatable)");
    validate->add_flag("--list", request->list, "List the checks and run none");
    // Captures action by reference, so the caller's object must still exist when the command line
    // is parsed.
    validate->callback([&action, request] { action = [request] { return runValidate(*request, std::cout, std::cerr); }; });
}

}  // namespace quillotron
