#include "tools/common/error_line.h"

#include <cstdio>

namespace quillotron {

std::string errorLine(const char* subcommand, const ToolError& error) {
    const std::string command = std::string("quillotron ") + subcommand;
    std::string line = command + ": " + error.message;
    if (error.exitCode == exitUsage && error.message.find("(see ") == std::string::npos) {
        line += " (see " + command + " --help)";
    }
    return line + "\n";
}

void printError(const char* subcommand, const ToolError& error) {
    std::fputs(errorLine(subcommand, error).c_str(), stderr);
}

}  // namespace quillotron
