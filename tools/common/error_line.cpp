/*
 * Builds the text of an error and writes it to a stream, handing back the exit code for the caller
 * to return.
 */
#include "tools/common/error_line.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

std::string errorLine(const std::string& subcommand, const ToolError& error) {
    // The prefix and the help hint share this, so an empty name yields "quillotron --help".
    const std::string command = subcommand.empty() ? std::string("quillotron") : "quillotron " + subcommand;
    std::string line = command + ": " + error.message;
    if (error.exitCode == exitUsage && error.message.find("(see ") == std::string::npos) {
        line += " (see " + command + " --help)";
    }
    return line + "\n";
}

int reportError(std::ostream& err, const std::string& subcommand, const ToolError& error) {
    err << errorLine(subcommand, error);
    return error.exitCode;
}

}  // namespace quillotron
