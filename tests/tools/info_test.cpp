// quillotron info on modules that crash, abort, end the process or hand
// back garbage: one line naming what happened and when, exit code 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
constexpr const char* quote = "\"";  // paths in messages are quoted for cmd
constexpr const char* crashed = "crashed with exception 0xC0000005 (access violation)";
#else
constexpr const char* quote = "";
constexpr const char* crashed = "crashed with signal 11 (Segmentation fault)";
#endif

TEST(Info, AModuleThatEndsTheProcessIsNamedInOneLine) {
    const std::string module = std::string("BrokenModule.sem") + quote + " ";
    const std::string named = " (quillotron validate names its faults)\n";
    const struct {
        const char* fault;
        std::string says;
        std::string ending;
    } cases[] = {
#if defined(_WIN32)
        // Wine's loader catches a crash in a library's start-up code and
        // fails the load (error 998), so there the fault is a refused load.
        {"load-crash", "BrokenModule.sem\": not a loadable module library (error 998", ")\n"},
        // abort() on Windows ends the process with exit code 3.
        {"properties-abort", module + "ended the process (exit code 3) during getModuleProperties, before describing itself",
         named},
#else
        {"load-crash", module + crashed + " during loading the module file", named},
        {"properties-abort", module + "crashed with signal 6 (Aborted) during getModuleProperties", named},
#endif
        {"make-crash", module + crashed + " during makeModule", named},
        {"make-exit", module + "ended the process (exit code 0) during makeModule, before describing itself", named},
        {"garbage-record", module + crashed + " during reading the pin descriptions", named},
    };
    setEnvironment("QX_WRAPPED_MODULE", qxModulePath);
    for (const auto& c : cases) {
        setEnvironment("QX_BROKEN_FAULTS", c.fault);
        std::ostringstream out, err;
        EXPECT_EQ(runInfo({qxBrokenModulePath}, out, err), exitModuleProblem) << c.fault;
        const std::string line = err.str();
        EXPECT_EQ(line.rfind("quillotron info: ", 0), 0u) << c.fault << ": " << line;
        EXPECT_THAT(line, HasSubstr(c.says)) << c.fault;
        EXPECT_TRUE(line.size() >= c.ending.size() && line.substr(line.size() - c.ending.size()) == c.ending)
            << c.fault << ": " << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.fault << ": " << line;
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
