// The tool started as Explorer starts it: in a console window of its own
// (CREATE_NEW_CONSOLE), by a double click or with files dropped on it. Its
// standard output goes to a file here; the console's key wait returns at
// once under wine, whose new consoles have no keyboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "tests/tools/tool_paths.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

struct ToolRun {
    DWORD code = 0;
    std::string out;
};

std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// Runs the tool with `arguments`; `ownConsole` as Explorer starts it, else
// without any console, as the other tests run it.
ToolRun runTool(const std::vector<std::wstring>& arguments, bool ownConsole) {
    const fs::path outPath = fs::path(qxToolScratch) / (ownConsole ? "explorer_out.txt" : "plain_out.txt");
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE out = CreateFileW(outPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    std::wstring commandLine = quoted(fs::path(qxToolPath).wstring());
    for (const std::wstring& argument : arguments) commandLine += L" " + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION child{};
    const DWORD flags = ownConsole ? CREATE_NEW_CONSOLE : DETACHED_PROCESS;
    ToolRun run;
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &child)) {
        ADD_FAILURE() << "cannot start the tool: error " << GetLastError();
        CloseHandle(out);
        return run;
    }
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(child.hProcess, &run.code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(out);
    std::ifstream text(outPath, std::ios::binary);
    std::ostringstream all;
    all << text.rdbuf();
    run.out = all.str();
    return run;
}

TEST(Explorer, ADoubleClickShowsAShortHelpAndWaits) {
    const ToolRun run = runTool({}, true);
    EXPECT_EQ(run.code, 0u);
    EXPECT_THAT(run.out, HasSubstr("This is a command-line tool. Open a command prompt"));
    EXPECT_THAT(run.out, HasSubstr("Prepare for Quillotron.cmd"));
    EXPECT_THAT(run.out, HasSubstr("Press a key to close this window."));
}

// Explorer hands over full paths; a folder stands for its audio files.
TEST(Explorer, FilesAndFoldersDroppedOnTheExeAreInspectedAndItWaits) {
    const fs::path folder = fs::path(qxToolScratch) / "dropped";
    fs::remove_all(folder);
    fs::create_directories(folder / "more");
    fs::copy_file(qxExamplePath, folder / "more" / "loop.wav");
    std::ofstream(folder / "more" / "notes.txt") << "not audio";
    const ToolRun run = runTool({fs::absolute(qxExamplePath).wstring(), fs::absolute(folder / "more").wstring()}, true);
    EXPECT_EQ(run.code, 0u);
    EXPECT_THAT(run.out, HasSubstr("chime_loop.wav: plays (reader code 0)"));
    EXPECT_THAT(run.out, HasSubstr("loop.wav: plays (reader code 0)"));
    EXPECT_THAT(run.out, Not(HasSubstr("notes.txt")));
    EXPECT_THAT(run.out, HasSubstr("Press a key to close this window."));
}

// A command given in the window of its own runs as typed, and waits.
TEST(Explorer, ACommandInAWindowOfItsOwnRunsAndWaits) {
    const ToolRun run = runTool({L"--version"}, true);
    EXPECT_EQ(run.code, 0u);
    EXPECT_THAT(run.out, HasSubstr("quillotron "));
    EXPECT_THAT(run.out, HasSubstr("Press a key to close this window."));
}

// Started from cmd, a script or another program, it never waits.
TEST(Explorer, WithoutAWindowOfItsOwnItNeverWaits) {
    const ToolRun bare = runTool({}, false);
    EXPECT_EQ(bare.code, 2u);
    EXPECT_THAT(bare.out, Not(HasSubstr("Press a key")));
    const ToolRun file = runTool({fs::absolute(qxExamplePath).wstring()}, false);
    EXPECT_EQ(file.code, 2u);
    EXPECT_THAT(file.out, Not(HasSubstr("Press a key")));
}

}  // namespace
