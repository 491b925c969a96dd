// The subcommands of the quillotron tool and the command line that runs
// them. Each subcommand lives in its own folder and registers itself on the
// application with an add<Name>Command function; the action it stores runs
// after parsing, with the streams runCommandLine was given, and returns the
// exit code.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/common/exit_code.h"

namespace CLI {
class App;
}

namespace quillotron {

using CommandAction = std::function<int(std::ostream& out, std::ostream& err)>;

// Runs the command line `words` (words[0] the program's name, as main gets
// it; every word UTF-8): what the subcommand prints goes to `out`, help and
// --version too, every error as one line to `err`. Returns the exit code.
// main hands it the process's own streams (command_line.cpp).
int runCommandLine(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// Whether `words` is the command line of a child process the tool starts of
// itself (on Windows: validate's checks, and info's description of a
// module), which runCommandLine runs before any parsing. A program that
// links the commands and may be started as such a child (every test binary
// of the tool: tests/tools/tool_test_main.cpp) hands these words to
// runCommandLine first.
bool isChildProcessWork(const std::vector<std::string>& words);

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
// (validate/validate_runner.h): runCommandLine hands such a command line
// here before any parsing, so that it appears in no --help.
constexpr const char* validateCheckChildWord = "--validate-check";
int runValidateCheckChild(const std::string& modulePath, const std::string& check, const std::string& folder);

// The child process in which info describes a module on Windows, started
// as `quillotron --describe-module MODULE [--json]` and handed over in the
// same way (info/info_command.cpp).
constexpr const char* infoChildWord = "--describe-module";
int runInfoChild(const std::string& modulePath, bool json);

}  // namespace quillotron
