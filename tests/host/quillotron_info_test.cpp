// `quillotron info` on real module files and on files that are none.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/host/test_paths.h"
#include "tools/commands.h"
#include "tools/info/info_command.h"
#include "tools/common/unicode_text.h"

namespace {

// Runs the info command inside the test process and checks its exit code, standard output and
// error text. The helper info passes string streams to runInfo and returns all three results as
// one Outcome. Two module files supply the successful runs, a missing path and a file of plain
// text the failing ones.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

Outcome info(const std::string& path, bool json = false) {
    std::ostringstream out, err;
    const int code = quillotron::runInfo({path, json}, out, err);
    return {code, out.str(), err.str()};
}

// Counts line feeds, so a last line without one is not counted; a result of 1 means a single,
// properly ended message.
size_t lineCount(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

// The searched strings include column spacing and line ends, so a change in the layout of the
// output fails here as well. The trailing space in the quoted name belongs to the name.
TEST(QuillotronInfo, PrintsPropertiesAboutAndPins) {
    const Outcome r = info(qxModulePath);
    ASSERT_EQ(r.code, quillotron::exitOk) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("ID:          QX_Quillotron\n"), std::string::npos);
    EXPECT_NE(r.out.find("Name:        \"zembrik Quillotron module \"\n"), std::string::npos);
    EXPECT_NE(r.out.find("Flags:       0x8B6 (2230)\n"), std::string::npos);
    EXPECT_NE(r.out.find("About:\nQX Quillotron V1.1.2\n"), std::string::npos);
    EXPECT_NE(r.out.find("for Start Adj, End Adj, and Pitch.\n"), std::string::npos);
    EXPECT_NE(r.out.find("Pin  Name"), std::string::npos);
}

// The probe's table: the hidden description shows without a pin number and
// the next one takes the index it would have had.
TEST(QuillotronInfo, PinTableNumbersOnlyDescriptionsWithPins) {
    const Outcome r = info(qxTestModulePath);
    ASSERT_EQ(r.code, quillotron::exitOk) << r.err;
    EXPECT_NE(r.out.find("Pins (13 descriptions):"), std::string::npos);
    EXPECT_NE(r.out.find("  0    Signal In     in   audio   \"0\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  -    Hidden"), std::string::npos) << r.out;
    // Kept is description 5 but pin 4, because the hidden description before it takes no number.
    EXPECT_NE(r.out.find("  4    Kept"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Off,On          0x0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wav             0x10"), std::string::npos) << r.out;
    // The flags of Kept, 0x400 and 0x8000 combined.
    EXPECT_NE(r.out.find("0x8400"), std::string::npos) << r.out;
}

TEST(QuillotronInfo, JsonHoldsTheSameProperties) {
    const Outcome r = info(qxModulePath, true);
    ASSERT_EQ(r.code, quillotron::exitOk) << r.err;
    // A reverse search limited to position 0 matches only if the output begins with this text.
    EXPECT_EQ(r.out.rfind("{\n  \"module\": ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"id\": \"QX_Quillotron\""), std::string::npos);
    EXPECT_NE(r.out.find("\"flags\": 2230"), std::string::npos);
    EXPECT_NE(r.out.find("\"name\": \"Play Length (ms)\""), std::string::npos);
}

TEST(QuillotronInfo, MissingModuleIsOneLineAndFails) {
    const Outcome r = info("no-such-dir/Module.sem");
    EXPECT_EQ(r.code, quillotron::exitModuleProblem);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lineCount(r.err), 1u);
    // The expected path goes through shownPath, as the message may show it in another form than it
    // was given.
    EXPECT_EQ(r.err, "quillotron info: cannot load module " + quillotron::shownPath("no-such-dir/Module.sem") + ": no such file\n");
}

TEST(QuillotronInfo, FileThatIsNoLibraryFails) {
    const char* path = "info_not_a_module.sem";
    std::FILE* file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("RIFF....WAVE", file);
    std::fclose(file);
    const Outcome r = info(path);
    // Removed before the checks, so a failing one leaves no file in the working directory.
    std::remove(path);
    EXPECT_EQ(r.code, quillotron::exitModuleProblem);
    EXPECT_EQ(lineCount(r.err), 1u);
    // Compares only the beginning of the message, so further detail may follow the reason.
    EXPECT_EQ(r.err.rfind("quillotron info: cannot load module " + quillotron::shownPath(path) + ": not a loadable module library", 0),
              0u)
        << r.err;
}

}  // namespace
