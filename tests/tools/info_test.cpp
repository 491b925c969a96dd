// quillotron info on modules that crash, abort, end the process or hand
// back garbage: one line naming what happened and when, exit code 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/tools/tool_paths.h"
#include "tools/common/exit_code.h"
#include "tools/info/info_command.h"

namespace quillotron {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

TEST(Info, DescribesTheModule) {
    std::ostringstream out, err;
    EXPECT_EQ(runInfo({qxModulePath}, out, err), exitOk) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("ID:          QX_Quillotron"));
    EXPECT_THAT(out.str(), HasSubstr(" descriptions):"));
    EXPECT_EQ(err.str(), "");
}

#if !defined(_WIN32)
TEST(Info, AModuleThatEndsTheProcessIsNamedInOneLine) {
    const struct {
        const char* fault;
        const char* says;
    } cases[] = {
        {"load-crash", "crashed with signal 11 \\([^)]*\\) during loading the module file"},
        {"properties-abort", "crashed with signal 6 \\([^)]*\\) during getModuleProperties"},
        {"make-crash", "crashed with signal 11 \\([^)]*\\) during makeModule"},
        {"make-exit", "ended the process \\(exit code 0\\) during makeModule, before describing itself"},
        {"garbage-record", "crashed with signal 11 \\([^)]*\\) during reading the pin descriptions"},
    };
    setenv("QX_WRAPPED_MODULE", qxModulePath, 1);
    for (const auto& c : cases) {
        setenv("QX_BROKEN_FAULTS", c.fault, 1);
        std::ostringstream out, err;
        EXPECT_EQ(runInfo({qxBrokenModulePath}, out, err), exitModuleProblem) << c.fault;
        EXPECT_THAT(err.str(), ContainsRegex(std::string("^quillotron info: module [^\n]*BrokenModule.sem ") + c.says +
                                             " \\(quillotron validate names its faults\\)\n$"))
            << c.fault;
        EXPECT_EQ(out.str(), "") << c.fault;
    }
    unsetenv("QX_BROKEN_FAULTS");
    // Without faults the wrapper is a module like any other.
    std::ostringstream out, err;
    EXPECT_EQ(runInfo({qxBrokenModulePath}, out, err), exitOk) << err.str();
    unsetenv("QX_WRAPPED_MODULE");
}
#endif

}  // namespace
}  // namespace quillotron
