/*
 * Prints what a module says about itself, as text or JSON, with the module loaded in a child
 * process. describeModule does the work in the child; describeForParent sends its steps and result
 * down a descriptor, and runInfo collects those bytes, has ChildReport parse them once the child
 * has ended, and replays the text and exit code. If no complete report came, runInfo makes one
 * error line from how the child ended and the last step it announced.
 */
#include "tools/info/info_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <new>
#include <sstream>
#include <vector>

#include "tools/commands.h"
#include "tools/common/child_process.h"
#include "tools/common/error_line.h"
#include "tools/common/json_writer.h"
#include "tools/common/memory_step.h"
#include "tools/common/module_loader.h"
#include "tools/common/text_table.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

namespace {

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// The cast shows a negative value by its bits: -1 prints as 0xFFFFFFFF.
std::string hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string typeName(int32_t dataType) {
    switch (dataType) {
    case pinTypeEnum: return "choice";
    case pinTypeText: return "text";
    case pinTypeAudio: return "audio";
    default: return "type " + std::to_string(dataType);
    }
}

std::string directionName(int32_t direction) {
    switch (direction) {
    case pinInput: return "in";
    case pinOutput: return "out";
    default: return "dir " + std::to_string(direction);
    }
}

using Row = TableRow;

// Pin numbers count only the descriptions that have a pin. If the second of three has none, the
// column reads 0, -, 1, so a row's position is not its pin number. writeJson numbers them the same
// way, with null for the dash.
std::vector<Row> pinRows(const std::vector<PinDescription>& descriptions) {
    std::vector<Row> rows{{"Pin", "Name", "Dir", "Type", "Default", "List/Extension", "Flags"}};
    int32_t pin = 0;
    for (const PinDescription& desc : descriptions) {
        const bool hasPin = !describesNoPin(desc.flags);
        rows.push_back({hasPin ? std::to_string(pin) : "-", textOf(desc.name), directionName(desc.direction),
                        typeName(desc.dataType), "\"" + textOf(desc.defaultText) + "\"", textOf(desc.extra),
                        hex(desc.flags)});
        if (hasPin) ++pin;
    }
    return rows;
}

void writeJson(std::ostream& out, const std::string& modulePath, const ModuleProperties& props,
               const std::vector<PinDescription>& descriptions) {
    JsonWriter json(out);
    json.beginObject();
    json.key("module").value(modulePath);
    json.key("id").value(textOf(props.id));
    json.key("name").value(textOf(props.name));
    json.key("flags").value(props.flags);
    json.key("about").value(textOf(props.about));
    json.key("pins").beginArray();
    int32_t pin = 0;
    for (const PinDescription& desc : descriptions) {
        const bool hasPin = !describesNoPin(desc.flags);
        json.beginObject();
        json.key("pin");
        if (hasPin) json.value(pin++); else json.null();
        json.key("name").value(textOf(desc.name));
        json.key("direction").value(directionName(desc.direction));
        json.key("type").value(typeName(desc.dataType));
        json.key("default").value(textOf(desc.defaultText));
        json.key("extra").value(textOf(desc.extra));
        json.key("flags").value(desc.flags);
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

// What a step of the description is called in a line about a module that
// failed during it. `note` is told of each step as it begins.
using StepNote = std::function<void(const char* step)>;

// Each note() must come before the step it names: if the module crashes or hangs there, that is
// the last word the parent receives. Ordinary failures return through `fail` instead.
int describeModule(const std::string& modulePath, std::ostream& out, std::ostream& err, bool asJson,
                   const StepNote& note) {
    const auto fail = [&](const std::string& message) {
        return reportError(err, "info", ToolError{exitModuleProblem, message});
    };
    const MemoryStep step("reading module " + modulePath, exitInputProblem);
    note("loading the module file");
    Outcome<std::unique_ptr<hostsim::ModuleLibrary>> loaded = loadModuleFile(modulePath);
    if (!loaded) return fail(loaded.error().message);
    hostsim::ModuleLibrary& library = **loaded;

    note("getModuleProperties");
    ModuleProperties props{};
    if (library.properties(0, props) != 1) return fail("module " + shownPath(modulePath) + " describes no module at index 0");

    hostsim::HostInstance instance(library);
    note("makeModule");
    // The first failing call decides the result and the later ones are skipped, though their notes
    // are still sent. That does no harm, as the parent uses the last step only when no full report
    // arrives.
    hostsim::HostResult result = instance.make();
    note("checking the module record");
    if (result == hostsim::HostResult::ok) result = instance.checkRecord();
    note("reading the pin descriptions");
    if (result == hostsim::HostResult::ok) result = instance.fetchDescriptions();
    if (result != hostsim::HostResult::ok) return fail("module " + shownPath(modulePath) + ": " + hostsim::describe(result));

    // Following the module's text pointers can itself crash, so it counts as a step, and it is
    // done while the instance still exists.
    note("reading the module's texts");
    if (asJson) {
        writeJson(out, modulePath, props, instance.descriptions());
    } else {
        out << "Module file: " << modulePath << '\n'
            << "ID:          " << textOf(props.id) << '\n'
            << "Name:        \"" << textOf(props.name) << "\"\n"
            << "Flags:       " << hex(props.flags) << " (" << props.flags << ")\n"
            << "About:\n"
            << textOf(props.about) << "\n\n"
            << "Pins (" << instance.descriptions().size() << " descriptions):\n";
        printTable(out, pinRows(instance.descriptions()), "  ");
    }
    note("destroying the instance");
    // Destroyed explicitly, so that a crash in the module's teardown falls under the note above.
    instance.destroy();
    return exitOk;
}

// How long a module may take to describe itself before it counts as hung.
constexpr double describeTimeoutSeconds = 30.0;

// The child's words: "N STEP" lines as each step begins, then
// "D CODE OUT-BYTES ERR-BYTES" and the text of out and err.
struct ChildReport {
    std::string bytes;
    std::string lastStep;
    bool done = false;
    int code = 0;
    std::string out, err;

    void parse() {
        size_t at = 0;
        while (at < bytes.size()) {
            // A last line without its newline was cut off, so it is ignored.
            const size_t end = bytes.find('\n', at);
            if (end == std::string::npos) return;
            const std::string line = bytes.substr(at, end - at);
            at = end + 1;
            if (line.rfind("N ", 0) == 0) lastStep = line.substr(2);
            unsigned long long outBytes = 0, errBytes = 0;
            // The two sizes must account for exactly the bytes that remain, so a report cut short
            // is not taken as done. "D 0 5 0" followed by "hello" gives code 0, out "hello" and an
            // empty err. Going by size also lets the text hold newlines. `code` may be set even
            // when the sizes do not match, so read it only when `done` is true.
            if (std::sscanf(line.c_str(), "D %d %llu %llu", &code, &outBytes, &errBytes) == 3 &&
                bytes.size() - at == outBytes + errBytes) {
                out = bytes.substr(at, outBytes);
                err = bytes.substr(at + outBytes);
                done = true;
                return;
            }
        }
    }
};

// The child's side: describes the module, saying each step on `descriptor`
// as it begins, then the outcome in the words ChildReport reads.
void describeForParent(const std::string& modulePath, bool asJson, int descriptor) {
    // Collected in memory because the "D" line must give both sizes ahead of the text. The steps
    // are not held back: each is sent as it begins.
    std::ostringstream childOut, childErr;
    const int code = describeModule(modulePath, childOut, childErr, asJson, [&](const char* step) {
        writeAll(descriptor, std::string("N ") + step + "\n");
    });
    const std::string outText = childOut.str(), errText = childErr.str();
    writeAll(descriptor, "D " + std::to_string(code) + " " + std::to_string(outText.size()) + " " +
                             std::to_string(errText.size()) + "\n" + outText + errText);
}

}  // namespace

int runInfo(const InfoOptions& options, std::ostream& out, std::ostream& err) {
    const std::string& modulePath = options.modulePath;
    const bool asJson = options.json;
    // The module runs in a child process: one that crashes, aborts, hangs or
    // ends the process is named in one line instead of ending the tool.
    // Windows starts the tool again for it (runInfoChild), Linux forks.
    const MemoryStep step("reading module " + modulePath, exitInputProblem);
    ChildReport report;
    const auto heard = [&](const char* bytes, size_t count) { report.bytes.append(bytes, count); };
#if defined(_WIN32)
    std::vector<std::string> arguments{infoChildWord, modulePath};
    if (asJson) arguments.push_back("--json");
    const ChildEnding ending = runToolInChildProcess(arguments, heard, describeTimeoutSeconds);
#else
    const ChildEnding ending = runInChildProcess(
        [&](int descriptor) { describeForParent(modulePath, asJson, descriptor); }, heard, describeTimeoutSeconds);
#endif
    if (ending.outOfMemory) throw std::bad_alloc();  // for the command boundary, as in the tool's own process
    report.parse();
    const std::string crash = crashWords(ending);
    // A module that failed in an orderly way also comes through here, with its error text in `err`
    // and its own exit code.
    if (ending.started && !ending.timedOut && crash.empty() && report.done) {
        out << report.out;
        err << report.err;
        return report.code;
    }
    std::string what;
    // The order matters: an ending means nothing if the child never started, and a timeout is
    // named as such whatever else the ending says. The last case is a child that exited by itself
    // without a full report.
    if (!ending.started) {
        what = "cannot start a child process to describe it";
    } else if (ending.timedOut) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", describeTimeoutSeconds);
        what = std::string("did not answer within ") + limit + " s";
    } else if (!crash.empty()) {
        what = crash;
    } else {
        what = "ended the process (exit code " + std::to_string(ending.exitCode) + ")";
    }
    // Gives, for instance, "did not answer within 30 s during makeModule".
    if (!report.lastStep.empty()) what += " during " + report.lastStep;
    if (ending.started && !ending.timedOut && crash.empty()) what += ", before describing itself";
    return reportError(err, "info", ToolError{exitModuleProblem, "module " + shownPath(modulePath) + " " + what +
                                                                 " (quillotron validate names its faults)"});
}

#if defined(_WIN32)
// Returns exitOk even when describing failed: the real code travels in the "D" line, and the
// parent reads it from there.
int runInfoChild(const std::string& modulePath, bool json) {
    describeForParent(modulePath, json, becomeChildProcess());
    return exitOk;
}
#endif

void addInfoCommand(CLI::App& app, CommandAction& action) {
    CLI::App* info = app.add_subcommand("info", "Print a module's ID, name, flags, about text and pins");
    // Shared because CLI11 writes the parsed values into this object after this function has
    // returned, and the action reads them later still. The callback only stores the action, so
    // `action` must outlive the parsing.
    auto options = std::make_shared<InfoOptions>();
    info->add_option("module", options->modulePath, "The module file, e.g. build/native/Module.sem")->required();
    info->add_flag("--json", options->json, "The same as JSON (bytes of names that are not UTF-8 become U+FFFD)");
    info->callback([&action, options] {
        action = [options](std::ostream& out, std::ostream& err) { return runInfo(*options, out, err); };
    });
}

}  // namespace quillotron
