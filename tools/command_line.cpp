// The quillotron command line: the subcommands registered on one CLI11
// application, the words parsed and the subcommand chosen run with the
// streams given. main passes the process's own streams; tests pass theirs.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/common/error_line.h"
#include "tools/common/memory_step.h"

namespace quillotron {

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
std::string suggestion(const CLI::App& command, const std::vector<std::string>& words) {
    for (size_t k = 1; k < words.size(); ++k) {
        std::string word = words[k];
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
std::string subcommandSuggestion(const CLI::App& app, const std::vector<std::string>& words) {
    if (words.size() < 2 || words[1].empty() || words[1][0] == '-') return {};
    const std::string& word = words[1];
    for (const CLI::App* command : app.get_subcommands({})) {
        if (editDistance(word, command->get_name()) <= 2) {
            return word + ": did you mean " + command->get_name() + "?";
        }
    }
    return {};
}

}  // namespace

namespace {

bool isInfoChild(const std::vector<std::string>& words) {
#if defined(_WIN32)
    return (words.size() == 3 || (words.size() == 4 && words[3] == "--json")) && words[1] == infoChildWord;
#else
    (void)words;
    return false;
#endif
}

}  // namespace

bool isChildProcessWork(const std::vector<std::string>& words) {
    return (words.size() == 5 && words[1] == validateCheckChildWord) || isInfoChild(words);
}

int runCommandLine(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    if (words.size() == 5 && words[1] == validateCheckChildWord) return runValidateCheckChild(words[2], words[3], words[4]);
#if defined(_WIN32)
    if (isInfoChild(words)) return runInfoChild(words[2], words.size() == 4);
#endif

    CLI::App app{"quillotron: load a module file the way the host does and drive it"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "quillotron " QX_VERSION);
    // Module paths may begin with a slash, also on Windows: never read them as options.
    app.allow_windows_style_options(false);
    CommandAction action;
    addInfoCommand(app, action);
    addRenderCommand(app, action);
    addValidateCommand(app, action);
    addInspectCommand(app, action);
    addPrepareCommand(app, action);

    // `quillotron help [SUBCOMMAND]`: the same as SUBCOMMAND --help.
    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "Show the help of the tool or of one subcommand");
    help->add_option("SUBCOMMAND", helpTopic, "info, render, validate, ...");
    help->callback([&] {
        action = [&](std::ostream& out, std::ostream& err) {
            // app.help() would show the help of the subcommand parsed, "help"
            // itself; the formatter shows the tool's. A subcommand's usage
            // line starts with the tool's name, as with SUBCOMMAND --help.
            if (helpTopic.empty()) {
                out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
                return int{exitOk};
            }
            for (const CLI::App* command : app.get_subcommands({})) {
                if (command->get_name() == helpTopic && command != help) {
                    out << command->help(app.get_name());
                    return int{exitOk};
                }
            }
            return reportError(err, "help", badOption("no subcommand named \"" + helpTopic + "\" (see quillotron --help)"));
        };
    });

    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        // The error names the subcommand it happened in, and that one's help.
        const CLI::App* command = nullptr;
        for (const CLI::App* parsed : app.get_subcommands()) command = parsed;
        std::string message = command != nullptr ? suggestion(*command, words) : subcommandSuggestion(app, words);
        if (message.empty()) message = e.what();
        return reportError(err, command != nullptr ? command->get_name() : std::string(), badOption(message));
    }
    if (!action) return exitUsage;
    // A run that exhausts the memory ends in one line, its temporary files removed.
    std::string subcommand;
    for (const CLI::App* parsed : app.get_subcommands()) subcommand = parsed->get_name();
    return runCatchingOutOfMemory(subcommand.c_str(), err, [&] { return action(out, err); });
}

}  // namespace quillotron
