// The subcommands of the quillotron tool. Each one lives in its own file and
// registers itself on the application with an add<Name>Command function; the
// action it stores runs after parsing and returns the exit code.
#pragma once

#include <functional>
#include <string>

#include "tools/common/exit_code.h"

namespace CLI {
class App;
}

namespace quillotron {

using CommandAction = std::function<int()>;

// `quillotron info <module>`: the module's properties, about text and pins.
void addInfoCommand(CLI::App& app, CommandAction& action);
// `quillotron render IN.wav OUT.wav [options]`: plays a file through the module (render/render_command.h).
void addRenderCommand(CLI::App& app, CommandAction& action);
// `quillotron inspect FILE...`: what the module makes of each file (inspect/inspect_command.h).
void addInspectCommand(CLI::App& app, CommandAction& action);
// `quillotron prepare IN... (OUT | -o DIR)`: files the module plays (prepare/prepare_command.h).
void addPrepareCommand(CLI::App& app, CommandAction& action);
// `quillotron validate <module>`: host-side checks of any module (validate/validate_command.h).
void addValidateCommand(CLI::App& app, CommandAction& action);

// The child process of one validate check on Windows, which validate starts
// itself as `quillotron --validate-check MODULE CHECK FOLDER`
// (validate/validate_runner.h): main() hands such a command line here
// before any parsing, so that it appears in no --help.
constexpr const char* validateCheckChildWord = "--validate-check";
int runValidateCheckChild(const std::string& modulePath, const std::string& check, const std::string& folder);

}  // namespace quillotron
