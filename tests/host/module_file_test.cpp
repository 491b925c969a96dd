// Module.sem as the host first meets it: its properties and about text, the
// records makeModule hands out and the dispatcher operations every module
// class answers the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "tests/host/test_paths.h"

using hostsim::HostConfig;
using hostsim::HostInstance;
using hostsim::HostResult;

namespace {

// Loads the module on first use and keeps it loaded until the program ends, so entry points and
// text pointers stay valid across tests. After a failed load the next call tries again and reports
// the failure anew. EXPECT is used because ASSERT cannot stand in a function that returns a value.
const hostsim::ModuleLibrary& moduleFile() {
    static hostsim::ModuleLibrary lib;
    if (!lib.loaded()) {
        EXPECT_EQ(lib.load(qxModulePath), hostsim::LoadResult::ok) << qxModulePath << ": " << lib.error();
    }
    return lib;
}

// One named array, so that a test can compare the address and see whether a pointer was replaced,
// even by equal text.
const char sentinelText[] = "untouched";

// Fills every field with a known value, so a test can tell the fields the module wrote from those
// it left alone.
ModuleProperties sentinelProperties() {
    ModuleProperties props;
    props.id = sentinelText;
    props.name = sentinelText;
    props.about = sentinelText;
    props.reserved0 = 0x11111111;
    props.reserved1 = 0x22222222;
    props.flags = 0x33333333;
    return props;
}

TEST(ModuleProperties, IndexZeroNamesTheModule) {
    ModuleProperties props = sentinelProperties();
    EXPECT_EQ(moduleFile().properties(0, props), 1);
    EXPECT_STREQ(props.id, "QX_Quillotron");
    EXPECT_STREQ(props.name, "zembrik Quillotron module ");
    EXPECT_EQ(props.flags, 0x8B6);
    // The reserved words keep their sentinels: the module must not write them even when it answers
    // 1.
    EXPECT_EQ(props.reserved0, 0x11111111);
    EXPECT_EQ(props.reserved1, 0x22222222);
}

class OtherIndex : public testing::TestWithParam<int32_t> {};

TEST_P(OtherIndex, WritesOnlyTheFlags) {
    ModuleProperties props = sentinelProperties();
    EXPECT_EQ(moduleFile().properties(GetParam(), props), 0);
    // EXPECT_EQ on char pointers compares addresses, which is what is wanted here; EXPECT_STREQ
    // above compares the text.
    EXPECT_EQ(props.id, sentinelText);
    EXPECT_EQ(props.name, sentinelText);
    EXPECT_EQ(props.about, sentinelText);
    EXPECT_EQ(props.reserved0, 0x11111111);
    EXPECT_EQ(props.reserved1, 0x22222222);
    // The flags are written even though the index is refused and the answer is 0.
    EXPECT_EQ(props.flags, 0x8B6);
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherIndex, testing::Values(1, 2, -1, INT32_MIN, INT32_MAX));

// Splits the about text at its newlines and keeps empty lines, which count towards the layout
// being checked.
std::vector<std::string> aboutLines() {
    ModuleProperties props = sentinelProperties();
    EXPECT_EQ(moduleFile().properties(0, props), 1);
    std::vector<std::string> lines;
    std::string text = props.about;
    size_t from = 0;
    // Each round takes the text up to the next newline and goes on just behind it. "a\n\nb" gives
    // "a", an empty line and, from the line after the loop, "b".
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
        lines.push_back(text.substr(from, at - from));
    }
    // The rest after the last newline is always added, even when empty, so 56 newlines make 57
    // lines.
    lines.push_back(text.substr(from));
    return lines;
}

TEST(AboutText, HasFiftySevenLinesWithTheFixedTexts) {
    const std::vector<std::string> lines = aboutLines();
    ASSERT_EQ(lines.size(), 57u);
    EXPECT_EQ(lines[0], "QX Quillotron V1.1.2");
    for (int k = 1; k <= 3; ++k) EXPECT_FALSE(lines[k].empty()) << "line " << k + 1;
    EXPECT_NE(lines[2].find("://"), std::string::npos) << "line 3 holds a web address";
    EXPECT_NE(lines[3].find('@'), std::string::npos) << "line 4 holds an e-mail address";

    // Lines 5 to 57; "\t" marks the lines that begin with a tab.
    const char* const fixed[] = {
        "",
        "",
        "Plays 16-bit and 24-bit PCM WAVE files recorded at any sample rate.",
        "Features gated start and stop, rewind, variable play position within file,",
        "variable pitch, forward and reverse playback, adjustable start and end points,",
        "and repeat. Repeat will optionally use file loop points if present.",
        "",
        "Inputs:",
        "",
        "   Gate",
        "\t- Trigger mode - Starts play. Play continues until end (fwd) or start (rev).",
        "\t- Off/On mode - Module plays when gate is positive, stops when 0 or below.",
        "",
        "   Rewind",
        "\t- Full mode - Returns to start (fwd) or end (rev) position.",
        "\t- File Pos mode - Returns to File Pos.",
        "",
        "   Wave File in - Name of the .wav file to be played",
        "",
        "   File Pos - Moves read pointer to any position in the file;",
        "\tserves as repeat and rewind target.",
        "\t(0 - 10, 0 = start of file, 10 = end)",
        "\tNote: This is not a scrub function.",
        "",
        "   Start Adj - Adjusts the start position. (0 - 10, 0 = start of file, 10 = end)",
        "",
        "   End Adj - Adjusts the end position. (0 - 10, 0 = start of file, 10 = end)",
        "",
        "   Pitch - Controls play speed and pitch.",
        "\t(1 volt/octave, 5 volts = as recorded.)",
        "",
        "   Direction - Forward or Reverse playback",
        "",
        "   Repeat - When On, play repeats at end (fwd) or start (rev).",
        "",
        "   Use File Loop - Causes Repeat to use the file's embedded loop",
        "\tstart and end points, if present. (Default is beginning",
        "\tand end of file.)",
        "",
        "   Rewind Mode - Selects Rewind pin behavior (see above)",
        "",
        "   Gate Mode - Selects Gate pin behavior (see above)",
        "",
        "Outputs:",
        "",
        "   L Output - Left audio out",
        "",
        "   R Output - Right audio out",
        "",
        "   File Pos - Current position in file (0 - 10, 0 = start of file, 10 = end)",
        "",
        "   Play Length (ms) - Playing time from start to end of file, adjusted",
        "\tfor Start Adj, End Adj, and Pitch.",
    };
    // 57 lines less the first 4 leave 53. This ties the table to the loop bound below, so an added
    // or lost entry stops the build.
    static_assert(sizeof fixed / sizeof fixed[0] == 53);
    for (size_t k = 0; k < 53; ++k) EXPECT_EQ(lines[k + 4], fixed[k]) << "line " << k + 5;
}

// --- makeModule and the record -----------------------------------------------

struct MakeCase {
    int32_t index;
    int32_t kind;
};

void PrintTo(const MakeCase& c, std::ostream* os) { *os << "index " << c.index << " kind " << c.kind; }

class RefusedMake : public testing::TestWithParam<MakeCase> {};

// The null callback cannot be the reason for the refusal, since NullCallbackInstanceWorks makes an
// instance without one. The host pointer is valid too, which leaves the index and the kind.
TEST_P(RefusedMake, ReturnsNull) {
    int hostValue = 0;
    EXPECT_EQ(moduleFile().makeModule(GetParam().index, GetParam().kind, nullptr, &hostValue), nullptr);
}

// The first three cases pair index 0 with the kinds 2, 0 and -1; the last two pair kind 1 with the
// indices 1 and -1. Each argument is thus refused on its own.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedMake,
                         testing::Values(MakeCase{0, 2}, MakeCase{0, 0}, MakeCase{0, -1}, MakeCase{1, 1},
                                         MakeCase{-1, 1}));

TEST(ModuleRecord, IsFilledAsTheHostExpects) {
    HostInstance host(moduleFile());
    ASSERT_EQ(host.make(), HostResult::ok);
    ASSERT_EQ(host.checkRecord(), HostResult::ok);
    const ModuleRecord* record = host.record();
    EXPECT_EQ(record->magic, 0x10E80D6A);
    EXPECT_EQ(record->version, 1);
    // The module must keep the host's own pointer unchanged, since the host finds its instance
    // again through it.
    EXPECT_EQ(record->hostData, &host);
    EXPECT_EQ(record->reserved0, 0);
    for (int32_t word : record->reserved1) EXPECT_EQ(word, 0);
    // The record lies inside the module object its module word names.
    const char* object = static_cast<const char*>(record->module);
    const char* inside = reinterpret_cast<const char*>(record);
    // The record starts behind the beginning of the object and less than 256 bytes into it, so the
    // two addresses are never equal and must not be exchanged.
    EXPECT_GT(inside, object);
    EXPECT_LT(inside - object, 256);
    EXPECT_EQ(host.log().size(), 0u);  // making an instance sends nothing
}

// The entry points are code shared by all instances, while record and object belong to one
// instance. The entries must therefore find their state through the record they are called with.
TEST(ModuleRecord, TwoInstancesShareEntriesButNotObjects) {
    HostInstance first(moduleFile());
    HostInstance second(moduleFile());
    ASSERT_EQ(first.make(), HostResult::ok);
    ASSERT_EQ(second.make(), HostResult::ok);
    EXPECT_NE(first.record(), second.record());
    EXPECT_NE(first.record()->module, second.record()->module);
    EXPECT_EQ(first.record()->dispatcher, second.record()->dispatcher);
    EXPECT_EQ(first.record()->process, second.record()->process);
    EXPECT_EQ(first.record()->event, second.record()->event);
}

// Goes through the whole life of an instance, including 2048 processed samples, because a callback
// used without a check could sit in any of these stages.
TEST(ModuleRecord, NullCallbackInstanceWorks) {
    HostConfig config;
    config.withCallback = false;
    HostInstance host(moduleFile(), config);
    ASSERT_EQ(host.start(), HostResult::ok);
    ASSERT_EQ(host.checkRecord(), HostResult::ok);
    EXPECT_EQ(host.run(2048), HostResult::ok);
    EXPECT_EQ(host.destroy(), 1);
}

// --- Dispatcher --------------------------------------------------------------

class UnhandledOpcode : public testing::TestWithParam<int32_t> {};

TEST_P(UnhandledOpcode, AnswersZeroAndChangesNothing) {
    HostInstance host(moduleFile());
    ASSERT_EQ(host.start(), HostResult::ok);
    // Starting may send calls of its own; they are dropped so that the log shows only what the
    // opcode caused.
    host.clearLog();
    ModuleRecord before;
    std::memcpy(&before, host.record(), sizeof before);
    PinDescription scratch{};
    // Non-zero arguments and a valid pointer give a wrongly handled opcode something to act on.
    EXPECT_EQ(host.dispatch(GetParam(), 1, 2, &scratch, 3.0f), 0);
    EXPECT_EQ(std::memcmp(&before, host.record(), sizeof before), 0);
    EXPECT_EQ(host.log().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnhandledOpcode, testing::Values(4, 5, 7, 9, 10, 11, 14, 255, -1, INT32_MIN));

TEST(Dispatcher, ProcessDescriptorIsSharedAndNamesTheLastAsker) {
    HostInstance first(moduleFile());
    HostInstance second(moduleFile());
    ASSERT_EQ(first.start(), HostResult::ok);
    ASSERT_EQ(second.start(), HostResult::ok);
    const ProcessDescriptor* a = first.processDescriptor();
    ASSERT_NE(a, nullptr);
    // Saved before the second request, which redirects current in the shared descriptor.
    const ProcessFunctionRecord* firstCurrent = a->current;
    const ProcessDescriptor* b = second.processDescriptor();
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->count, 1);
    EXPECT_EQ(b->recordSize, static_cast<int32_t>(sizeof(ProcessFunctionRecord)));
    EXPECT_EQ(b->reserved, 0);
    // Each instance has its own current record, so switching the function in one instance cannot
    // affect another.
    EXPECT_NE(b->current, firstCurrent);
    EXPECT_EQ(b->current->function, second.record()->process);
    // The first instance's record must still be valid and unchanged after another instance has
    // asked; only the shared pointer to it has moved.
    EXPECT_EQ(firstCurrent->function, first.record()->process);
}

TEST(Dispatcher, CloseAnswersOne) {
    HostInstance host(moduleFile());
    ASSERT_EQ(host.start(), HostResult::ok);
    host.clearLog();
    EXPECT_EQ(host.destroy(), 1);
    EXPECT_FALSE(host.alive());
    EXPECT_EQ(host.log().size(), 0u);
}

TEST(Dispatcher, SendsOnlyKnownCallbackCodes) {
    HostInstance host(moduleFile());
    ASSERT_EQ(host.start(), HostResult::ok);
    // Marks every pin as streaming, so that the run also takes the paths that react to a status
    // change.
    for (int32_t pin = 0; pin < host.pinCount(); ++pin) host.sendPinStatus(pin, statusStreaming);
    ASSERT_EQ(host.run(4096), HostResult::ok);
    // The callback codes the module is allowed to send. A new one must be added here, or the
    // search below reaches the end and the test fails.
    const int32_t known[] = {0, 3, 7, 10, 14, 16, 22};
    // The log was not cleared, so the calls made while starting are checked along with those of
    // the run.
    for (const hostsim::CallRecord& call : host.log().all()) {
        EXPECT_NE(std::find(std::begin(known), std::end(known), call.opcode), std::end(known))
            << "opcode " << call.opcode;
        EXPECT_EQ(call.opt, 0.0f);
    }
}

}  // namespace
