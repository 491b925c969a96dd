// quillotron: drives a module file through the stand-in host.
#include <CLI/CLI.hpp>

#include <iostream>

#include "tools/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"quillotron: load a module file the way the host does and drive it"};
    app.require_subcommand(1);
    // Module paths may begin with a slash, also on Windows: never read them as options.
    app.allow_windows_style_options(false);
    quillotron::CommandAction action;
    quillotron::addInfoCommand(app, action);
    quillotron::addRenderCommand(app, action);
    quillotron::addValidateCommand(app, action);
    quillotron::addInspectCommand(app, action);
    quillotron::addPrepareCommand(app, action);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "quillotron: " << e.what() << " (see quillotron --help)\n";
        return quillotron::exitUsage;
    }
    return action ? action() : quillotron::exitUsage;
}
