// quillotron: drives a module file through the stand-in host.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/common/console_window.h"
#include "tools/common/error_line.h"
#include "tools/common/interrupt_cleanup.h"
#include "tools/common/memory_step.h"
#include "tools/common/unicode_text.h"

namespace {

// The number of single-character edits between two words.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "--pich: did you mean --pitch?" for the first word of the command line
// that looks like an option the subcommand does not have and lies close to
// one it has; empty when there is none.
std::string suggestion(const CLI::App& command, int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        std::string word = argv[k];
        if (word.rfind("--", 0) != 0 || word.size() < 3) continue;
        word = word.substr(0, word.find('='));
        if (command.get_option_no_throw(word) != nullptr) continue;
        std::string best;
        size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
        for (const CLI::Option* option : command.get_options()) {
            for (const std::string& name : option->get_lnames()) {
                const size_t distance = editDistance(word, "--" + name);
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = "--" + name;
                }
            }
        }
        if (!best.empty()) return word + ": did you mean " + best + "?";
    }
    return {};
}

// "rendr: did you mean render?" when the first word names no subcommand.
std::string subcommandSuggestion(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return {};
    const std::string word = argv[1];
    for (const CLI::App* command : app.get_subcommands({})) {
        if (editDistance(word, command->get_name()) <= 2) {
            return word + ": did you mean " + command->get_name() + "?";
        }
    }
    return {};
}

// What a double click on quillotron.exe shows.
constexpr const char* explorerHelp =
    "quillotron " QX_VERSION ": plays, inspects, prepares and validates files through the Quillotron module.\n"
    "\n"
    "This is a command-line tool. Open a command prompt in its folder (click the\n"
    "address bar of the folder's window, type cmd and press Enter) and type, e.g.:\n"
    "  quillotron.exe inspect MyLoop.wav\n"
    "  quillotron.exe render chime_loop.wav out.wav --pitch 6\n"
    "  quillotron.exe --help\n"
    "Or drop WAVE files or folders on quillotron.exe to see what the module makes\n"
    "of them, and on \"Prepare for Quillotron.cmd\" for copies the module plays.\n";

// Paths dropped on the exe in Explorer: it hands them over whole, with their drive.
bool droppedPaths(int argc, char** argv) {
    if (argc < 2) return false;
    std::error_code error;
    const std::filesystem::path first = quillotron::pathOf(argv[1]);
    return first.is_absolute() && std::filesystem::exists(first, error);
}

int runTool(int argc, char** argv) {
    CLI::App app{"quillotron: load a module file the way the host does and drive it"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "quillotron " QX_VERSION);
    // Module paths may begin with a slash, also on Windows: never read them as options.
    app.allow_windows_style_options(false);
    quillotron::CommandAction action;
    quillotron::addInfoCommand(app, action);
    quillotron::addRenderCommand(app, action);
    quillotron::addValidateCommand(app, action);
    quillotron::addInspectCommand(app, action);
    quillotron::addPrepareCommand(app, action);

    // `quillotron help [SUBCOMMAND]`: the same as SUBCOMMAND --help.
    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "Show the help of the tool or of one subcommand");
    help->add_option("SUBCOMMAND", helpTopic, "info, render, validate, ...");
    help->callback([&] {
        action = [&] {
            // app.help() would show the help of the subcommand parsed, "help"
            // itself; the formatter shows the tool's. A subcommand's usage
            // line starts with the tool's name, as with SUBCOMMAND --help.
            if (helpTopic.empty()) {
                std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
                return int{quillotron::exitOk};
            }
            for (const CLI::App* command : app.get_subcommands({})) {
                if (command->get_name() == helpTopic && command != help) {
                    std::cout << command->help(app.get_name());
                    return int{quillotron::exitOk};
                }
            }
            return quillotron::reportError(std::cerr, "help", quillotron::badOption("no subcommand named \"" + helpTopic + "\" (see quillotron --help)"));
        };
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The error names the subcommand it happened in, and that one's help.
        const CLI::App* command = nullptr;
        for (const CLI::App* parsed : app.get_subcommands()) command = parsed;
        std::string message = command != nullptr ? suggestion(*command, argc, argv) : subcommandSuggestion(app, argc, argv);
        if (message.empty()) message = e.what();
        return quillotron::reportError(std::cerr, command != nullptr ? command->get_name() : std::string(), quillotron::badOption(message));
    }
    if (!action) return quillotron::exitUsage;
    // A run that exhausts the memory ends in one line, its temporary files removed.
    std::string subcommand;
    for (const CLI::App* parsed : app.get_subcommands()) subcommand = parsed->get_name();
    return quillotron::runCatchingOutOfMemory(subcommand.c_str(), std::cerr, action);
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
    // A reader of standard output that goes away (`| head`) makes the next
    // write fail with EPIPE, which the subcommand reports in one line after
    // removing its temporary files, instead of ending the process silently.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // UTF-8 inside: the arguments from the wide command line on Windows,
    // and a console shows every character.
    quillotron::Utf8Arguments arguments(argc, argv);
    argc = arguments.count();
    argv = arguments.values();
    quillotron::useUnicodeConsole();
    quillotron::installInterruptHandlers();
    if (argc == 5 && std::string(argv[1]) == quillotron::validateCheckChildWord)
        return quillotron::runValidateCheckChild(argv[2], argv[3], argv[4]);
    if (!quillotron::ownsConsoleWindow()) return runTool(argc, argv);
    // Started from Explorer: a short help for a double click, inspect for
    // dropped files and folders, and the window waits for a key.
    int code = quillotron::exitOk;
    if (argc < 2) {
        std::cout << explorerHelp;
    } else if (droppedPaths(argc, argv)) {
        std::vector<char*> inspect{argv[0], const_cast<char*>("inspect")};
        inspect.insert(inspect.end(), argv + 1, argv + argc);
        code = runTool(static_cast<int>(inspect.size()), inspect.data());
    } else {
        code = runTool(argc, argv);
    }
    std::cout.flush();
    quillotron::waitForKeyBeforeClosing(std::cout);
    return code;
}
