// quillotron info on modules that crash, abort, end the process or hand
// back garbage: one line naming what happened and when, exit code 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "tests/tools/tool_paths.h"
#include "tools/common/exit_code.h"
#include "tools/info/info_command.h"

namespace quillotron {
namespace {

using ::testing::HasSubstr;

// For the module's child process too.
void setEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

TEST(Info, DescribesTheModule) {
    std::ostringstream out, err;
    EXPECT_EQ(runInfo({qxModulePath}, out, err), exitOk) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("ID:          QX_Quillotron"));
    EXPECT_THAT(out.str(), HasSubstr(" descriptions):"));
    EXPECT_EQ(err.str(), "");
}

#if defined(_WIN32)
constexpr const char* crashed = "crashed with exception 0xC0000005 \\(access violation\\)";
#else
constexpr const char* crashed = "crashed with signal 11 \\([^)]*\\)";
#endif

TEST(Info, AModuleThatEndsTheProcessIsNamedInOneLine) {
    const struct {
        const char* fault;
        std::string says;
    } cases[] = {
#if defined(_WIN32)
        // Wine's loader catches a crash in a library's start-up code and
        // fails the load (error 998), so there the fault is a refused load.
        {"load-crash", "cannot load module [^\n]*BrokenModule.sem\": not a loadable module library \\(error 998"},
        // abort() on Windows ends the process with exit code 3.
        {"properties-abort", "module [^\n]*BrokenModule.sem\" ended the process \\(exit code 3\\) during "
                             "getModuleProperties, before describing itself"},
#else
        {"load-crash", std::string("module [^\n]*BrokenModule.sem ") + crashed + " during loading the module file"},
        {"properties-abort", "module [^\n]*BrokenModule.sem crashed with signal 6 \\([^)]*\\) during getModuleProperties"},
#endif
        {"make-crash", std::string("module [^\n]*BrokenModule.sem\"? ") + crashed + " during makeModule"},
        {"make-exit", "module [^\n]*BrokenModule.sem\"? ended the process \\(exit code 0\\) during makeModule, before "
                      "describing itself"},
        {"garbage-record", std::string("module [^\n]*BrokenModule.sem\"? ") + crashed + " during reading the pin descriptions"},
    };
    setEnvironment("QX_WRAPPED_MODULE", qxModulePath);
    for (const auto& c : cases) {
        setEnvironment("QX_BROKEN_FAULTS", c.fault);
        std::ostringstream out, err;
        EXPECT_EQ(runInfo({qxBrokenModulePath}, out, err), exitModuleProblem) << c.fault;
        const std::string ending = std::string(c.fault) == "load-crash" ? "\\)\n$" : " \\(quillotron validate names its faults\\)\n$";
        // std::regex: GoogleTest's own regular expressions on Windows have no brackets.
        EXPECT_TRUE(std::regex_search(err.str(), std::regex("^quillotron info: " + c.says + "[^\n]*" + ending)))
            << c.fault << ": " << err.str();
        EXPECT_EQ(out.str(), "") << c.fault;
    }
    setEnvironment("QX_BROKEN_FAULTS", "");
    // Without faults the wrapper is a module like any other, in JSON too.
    for (const bool json : {false, true}) {
        std::ostringstream out, err;
        EXPECT_EQ(runInfo({qxBrokenModulePath, json}, out, err), exitOk) << err.str();
        EXPECT_THAT(out.str(), HasSubstr(json ? "\"id\": \"QX_Quillotron\"" : "ID:          QX_Quillotron"));
    }
    setEnvironment("QX_WRAPPED_MODULE", "");
}

}  // namespace
}  // namespace quillotron
