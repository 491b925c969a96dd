// quillotron: drives a module file through the stand-in host.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/common/console_window.h"
#include "tools/common/interrupt_cleanup.h"
#include "tools/common/unicode_text.h"

namespace {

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
bool droppedPaths(const std::vector<std::string>& words) {
    if (words.size() < 2) return false;
    std::error_code error;
    const std::filesystem::path first = quillotron::pathOf(words[1]);
    return first.is_absolute() && std::filesystem::exists(first, error);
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
    std::vector<std::string> words(arguments.values(), arguments.values() + arguments.count());
    quillotron::useUnicodeConsole();
    quillotron::installInterruptHandlers();
    if (quillotron::isChildProcessWork(words) || !quillotron::ownsConsoleWindow())
        return quillotron::runCommandLine(words, std::cout, std::cerr);
    // Started from Explorer: a short help for a double click, inspect for
    // dropped files and folders, and the window waits for a key.
    int code = quillotron::exitOk;
    if (words.size() < 2) {
        std::cout << explorerHelp;
    } else {
        if (droppedPaths(words)) words.insert(words.begin() + 1, "inspect");
        code = quillotron::runCommandLine(words, std::cout, std::cerr);
    }
    std::cout.flush();
    quillotron::waitForKeyBeforeClosing(std::cout);
    return code;
}
