// The main() of every test binary that links the tool's commands. Where a
// subcommand runs work in a child process by starting its own executable
// again (Windows: validate's checks, info's description of a module), that
// executable is this binary: such words do the child's work as the tool
// would, instead of running the tests again.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/common/unicode_text.h"

int main(int argc, char** argv) {
    quillotron::Utf8Arguments arguments(argc, argv);
    const std::vector<std::string> words(arguments.values(), arguments.values() + arguments.count());
    if (quillotron::isChildProcessWork(words)) return quillotron::runCommandLine(words, std::cout, std::cerr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
