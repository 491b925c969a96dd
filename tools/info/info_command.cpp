#include "tools/info/info_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "tools/commands.h"
#include "tools/common/error_line.h"
#include "tools/common/json_writer.h"
#include "tools/common/memory_step.h"
#include "tools/common/module_loader.h"
#include "tools/common/text_table.h"

namespace quillotron {

namespace {

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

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

}  // namespace

int runInfo(const std::string& modulePath, std::ostream& out, std::ostream& err, bool asJson) {
    const auto fail = [&](const std::string& message) {
        err << errorLine("info", ToolError{exitModuleProblem, message});
        return exitModuleProblem;
    };
    const MemoryStep step("reading module " + modulePath, exitInputProblem);
    Outcome<std::unique_ptr<hostsim::ModuleLibrary>> loaded = loadModuleFile(modulePath);
    if (!loaded) return fail(loaded.error().message);
    hostsim::ModuleLibrary& library = **loaded;

    ModuleProperties props{};
    if (library.properties(0, props) != 1) return fail("module " + modulePath + " describes no module at index 0");

    hostsim::HostInstance instance(library);
    hostsim::HostResult result = instance.make();
    if (result == hostsim::HostResult::ok) result = instance.checkRecord();
    if (result == hostsim::HostResult::ok) result = instance.fetchDescriptions();
    if (result != hostsim::HostResult::ok) return fail("module " + modulePath + ": " + hostsim::describe(result));

    if (asJson) {
        writeJson(out, modulePath, props, instance.descriptions());
        instance.destroy();
        return exitOk;
    }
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
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    info->add_option("module", *path, "The module file, e.g. build/native/Module.sem")->required();
    info->add_flag("--json", *json, "The same as JSON (bytes of names that are not UTF-8 become U+FFFD)");
    info->callback([&action, path, json] {
        action = [path, json] { return runInfo(*path, std::cout, std::cerr, *json); };
    });
}

}  // namespace quillotron
