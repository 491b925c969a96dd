/*
 * Loads a module file, reads its properties, makes an instance in the simulated host and prints
 * what both report, ending in a pin table. Normal output starts only after the instance has passed
 * its checks, so a failure leaves just the error line and the module-problem exit code. Parsing
 * the command line only stores the work as an action; whoever holds the action runs it.
 */
#include "tools/info_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "tools/commands.h"
#include "tools/text_table.h"
#include "tools/module_session.h"

namespace quillotron {

namespace {

// Building a std::string from a null pointer is undefined behaviour, so a null text becomes an
// empty one.
std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// The cast prints a negative value as its 32-bit pattern: -1 gives 0xFFFFFFFF, which fits the
// buffer.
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

std::vector<Row> pinRows(const std::vector<PinDescription>& descriptions) {
    std::vector<Row> rows{{"Pin", "Name", "Dir", "Type", "Default", "List/Extension", "Flags"}};
    int32_t pin = 0;
    for (const PinDescription& desc : descriptions) {
        // An entry that describes no pin still gets a row, but shows "-" and uses up no number: a
        // pin, such an entry and another pin are listed as 0, - and 1.
        const bool hasPin = !describesNoPin(desc.flags);
        rows.push_back({hasPin ? std::to_string(pin) : "-", textOf(desc.name), directionName(desc.direction),
                        typeName(desc.dataType), "\"" + textOf(desc.defaultText) + "\"", textOf(desc.extra),
                        hex(desc.flags)});
        if (hasPin) ++pin;
    }
    return rows;
}

}  // namespace

int runInfo(const std::string& modulePath, std::ostream& out, std::ostream& err) {
    const auto fail = [&](const std::string& message) {
        err << errorLine("info", ToolError{exitModuleProblem, message});
        return exitModuleProblem;
    };
    Outcome<std::unique_ptr<hostsim::ModuleLibrary>> loaded = loadModuleFile(modulePath);
    if (!loaded) return fail(loaded.error().message);
    hostsim::ModuleLibrary& library = **loaded;

    ModuleProperties props{};
    if (library.properties(0, props) != 1) return fail("module " + modulePath + " describes no module at index 0");

    hostsim::HostInstance instance(library);
    hostsim::HostResult result = instance.make();
    // Each step runs only if the one before succeeded, so result keeps the first failure for the
    // message.
    if (result == hostsim::HostResult::ok) result = instance.checkRecord();
    if (result == hostsim::HostResult::ok) result = instance.fetchDescriptions();
    if (result != hostsim::HostResult::ok) return fail("module " + modulePath + ": " + hostsim::describe(result));

    out << "Module file: " << modulePath << '\n'
        << "ID:          " << textOf(props.id) << '\n'
        << "Name:        \"" << textOf(props.name) << "\"\n"
        << "Flags:       " << hex(props.flags) << " (" << props.flags << ")\n"
        << "About:\n"
        << textOf(props.about) << "\n\n"
        << "Pins (" << instance.descriptions().size() << " descriptions):\n";
    printTable(out, pinRows(instance.descriptions()), "  ");
    instance.destroy();
    return exitOk;
}

void addInfoCommand(CLI::App& app, CommandAction& action) {
    CLI::App* info = app.add_subcommand("info", "Print a module's ID, name, flags, about text and pins");
    // CLI11 fills the string while parsing, after this function has returned, so the callback and
    // the action share ownership of it.
    auto path = std::make_shared<std::string>();
    info->add_option("module", *path, "The module file, e.g. build/native/Module.sem")->required();
    info->callback([&action, path] { action = [path] { return runInfo(*path, std::cout, std::cerr); }; });
}

}  // namespace quillotron
