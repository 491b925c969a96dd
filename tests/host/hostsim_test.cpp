// The stand-in host's own services: loading, the callback's answers, the
// file name it writes and the way it feeds and reads buffers in blocks.
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "tests/host/probe_host.h"

using hostsim::HostConfig;
using hostsim::HostInstance;
using hostsim::HostResult;
using hostsim::LoadResult;

// Process calls compare by where they start and how many samples they take.
inline bool operator==(const ProbeProcessCall& a, const ProbeProcessCall& b) {
    // Only the start and the length are compared. The leading 1 in the expected lists below is
    // therefore not checked, and a call matches whichever function was recorded for it.
    return a.startOffset == b.startOffset && a.count == b.count;
}

// Like the operator above, this stands at global scope beside its type. Vector comparison and
// googletest look both up by argument type and would not search the unnamed namespace below.
inline void PrintTo(const ProbeProcessCall& c, std::ostream* os) {
    *os << "(" << c.startOffset << "," << c.count << ")";
}

namespace {

TEST(ModuleLibrary, MissingFileIsReportedAsMissing) {
    hostsim::ModuleLibrary lib;
    EXPECT_EQ(lib.load("no-such-dir/NoModule.sem"), LoadResult::fileMissing);
    EXPECT_FALSE(lib.loaded());
    EXPECT_FALSE(lib.error().empty());
    // An instance can be built on a library that failed to load; the failure only comes back from
    // make().
    HostInstance host(lib);
    EXPECT_EQ(host.make(), HostResult::notLoaded);
}

// The file has to exist, or load() would answer fileMissing and never get as far as rejecting the
// content.
TEST(ModuleLibrary, FileThatIsNoLibraryCannotBeLoaded) {
    const char* path = "not_a_module.sem";
    std::FILE* file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("this is text, not a library\n", file);
    // Closing writes out the buffered text, so load() meets the finished file.
    std::fclose(file);
    hostsim::ModuleLibrary lib;
    EXPECT_EQ(lib.load(path), LoadResult::cannotLoad);
    EXPECT_FALSE(lib.error().empty());
    // The checks since the fopen test are EXPECTs, which do not leave the test, so the file is
    // removed even when one of them fails.
    std::remove(path);
}

TEST(ModuleLibrary, FindsBothExports) {
    const hostsim::ModuleLibrary& lib = probe::library();
    ASSERT_TRUE(lib.loaded());
    EXPECT_NE(lib.propertiesEntry(), nullptr);
    EXPECT_NE(lib.makeEntry(), nullptr);
}

TEST(HostCallback, RecordNamesTheHostInstance) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.start(), HostResult::ok);
    EXPECT_EQ(host.record()->hostData, &host);
    // An empty log would let the loop below pass without checking anything.
    ASSERT_GT(host.log().size(), 0u);
    for (const hostsim::CallRecord& call : host.log().all()) EXPECT_EQ(call.record, host.record());
}

TEST(HostCallback, TimeStampsCountUpAndPinCountIsConfigurable) {
    HostConfig config;
    // Starting below zero shows that the stamps are signed and run through zero: the three
    // requests get -2, -1 and 0.
    config.firstTimeStamp = -2;
    config.pinCount = 3;
    HostInstance host(probe::library(), config);
    ASSERT_EQ(host.make(), HostResult::ok);
    // Four pins of which only three exist: one status report per existing pin.
    ASSERT_EQ(host.open(), HostResult::ok);
    probe::command(host, probeTransmit, 0);
    std::vector<int32_t> stamps;
    // The log is not cleared after make() and open(), so a stamp requested by either of them would
    // lengthen the list and fail the comparison.
    for (const hostsim::CallRecord& call : host.log().all()) {
        if (call.opcode == hostOpGetTimeStamp) stamps.push_back(call.result);
    }
    EXPECT_EQ(stamps, (std::vector<int32_t>{-2, -1, 0}));
    EXPECT_EQ(host.statusReports(), 3u);
}

TEST(HostCallback, IdleNoticeIsCounted) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.start(), HostResult::ok);
    probe::command(host, probeSendIdle);
    probe::command(host, probeSendIdle);
    EXPECT_EQ(host.idleNotices(), 2u);
    EXPECT_EQ(host.log().count(hostOpIdle), 2u);
}

struct FileNameCase {
    const char* name;
    std::string fileName;
    // Decides whether the host ends the name with a zero or fills the whole buffer without one.
    hostsim::FileNameMode mode;
    std::string expected;    // the bytes before the first zero
    bool zeroWithinBuffer;
};

void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.name; }

class FileName : public testing::TestWithParam<FileNameCase> {};

TEST_P(FileName, WrittenIntoTheModulesBufferOnly) {
    const FileNameCase& c = GetParam();
    HostConfig config;
    config.fileName = c.fileName;
    config.fileNameMode = c.mode;
    HostInstance host(probe::library(), config);
    ASSERT_EQ(host.start(), HostResult::ok);
    probe::command(host, probeAskFileName);
    auto r = probe::report(host);
    ASSERT_EQ(r->fileNameCalls, 1);
    const char* buffer = r->fileName;
    // The length is bounded because the unterminated case has no zero to stop at; there it equals
    // probeFileNameRoom, which makes the comparison below false.
    const size_t length = strnlen(buffer, probeFileNameRoom);
    EXPECT_EQ(std::string(buffer, length), c.expected);
    EXPECT_EQ(length < static_cast<size_t>(probeFileNameRoom), c.zeroWithinBuffer);
    // The four bytes after the room given to the host must still hold 0x5A; a host writing even
    // one byte too many would change the first of them.
    for (int k = probeFileNameRoom; k < probeFileNameRoom + 4; ++k) {
        EXPECT_EQ(static_cast<unsigned char>(buffer[k]), 0x5Au) << "byte " << k << " beyond the buffer";
    }
    const auto& calls = host.log().all();
    ASSERT_FALSE(calls.empty());
    // The request must be the last call in the log, and it must carry the room the module offered.
    EXPECT_EQ(calls.back().opcode, hostOpGetFileName);
    EXPECT_EQ(calls.back().index, 2);
    EXPECT_EQ(calls.back().value, probeFileNameRoom);
}

// The expected lengths follow from a room of 300 bytes. A name of 400 characters is cut to 299
// plus the closing zero, while the unterminated "ab" is repeated 150 times and fills all 300.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileName,
    testing::Values(FileNameCase{"Plain", "loops/take one.wav", hostsim::FileNameMode::terminated,
                                 "loops/take one.wav", true},
                    FileNameCase{"Empty", "", hostsim::FileNameMode::terminated, "", true},
                    FileNameCase{"LongIsCut", std::string(400, 'n'), hostsim::FileNameMode::terminated,
                                 std::string(299, 'n'), true},
                    FileNameCase{"HostileFillsAll", "ab", hostsim::FileNameMode::unterminated,
                                 [] {
                                     std::string s;
                                     for (int k = 0; k < 150; ++k) s += "ab";
                                     return s;
                                 }(),
                                 false}),
    [](const testing::TestParamInfo<FileNameCase>& info) { return std::string(info.param.name); });

// --- Blocks ------------------------------------------------------------------

class Blocks : public testing::Test {
protected:
    // Prepares blocks of 4 samples, the ramp 0 to 9 on pin 0 and room for 64 captured samples on
    // pin 1. The add function yields input plus 1, so each captured value tells which input sample
    // it came from. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        HostConfig config;
        config.blockSize = 4;
        host = std::make_unique<HostInstance>(probe::library(), config);
        ASSERT_EQ(host->start(), HostResult::ok);
        probe::command(*host, probeSetProcess, processIsAdd);
        ramp.resize(10);
        std::iota(ramp.begin(), ramp.end(), 0.0f);
        ASSERT_EQ(host->setInputStream(0, ramp), HostResult::ok);
        ASSERT_EQ(host->captureOutput(1, 64), HostResult::ok);
    }

    // Copies the recorded calls, because the report they lie in is released when this returns.
    std::vector<ProbeProcessCall> calls() {
        auto r = probe::report(*host);
        return std::vector<ProbeProcessCall>(r->process, r->process + r->processCalls);
    }

    std::unique_ptr<HostInstance> host;
    std::vector<float> ramp;
};

TEST_F(Blocks, SplitsCallAtOffsetsAndStreamHoldsItsLastSample) {
    // Within a block of 4 the splits 1 and 3 give the pieces 0 to 1, 1 to 3 and 3 to 4. Twelve
    // samples are three blocks, hence nine calls.
    const int32_t splits[] = {1, 3};
    ASSERT_EQ(host->run(12, {0, splits}), HostResult::ok);
    const std::vector<ProbeProcessCall> expected{{1, 0, 1}, {1, 1, 2}, {1, 3, 1}, {1, 0, 1}, {1, 1, 2},
                                                 {1, 3, 1}, {1, 0, 1}, {1, 1, 2}, {1, 3, 1}};
    EXPECT_EQ(calls(), expected);
    const std::vector<float> out(host->captured(1).begin(), host->captured(1).end());
    // The ramp ends with 9 at sample 9. Samples 10 and 11 repeat that 9, so the output stays at
    // 10.
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10}));
    EXPECT_EQ(host->samplePosition(), 12);
}

// With offset 2 a block of 4 has room for 2 samples, so 5 samples take calls of 2, 2 and 1. The
// captured samples follow each other without gaps, and the fifth is ramp value 4 plus 1.
TEST_F(Blocks, StartOffsetShortensEveryBlock) {
    ASSERT_EQ(host->run(5, {2, {}}), HostResult::ok);
    const std::vector<ProbeProcessCall> expected{{1, 2, 2}, {1, 2, 2}, {1, 2, 1}};
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(host->captured(1).size(), 5u);
    EXPECT_EQ(host->captured(1)[4], 5.0f);
}

TEST_F(Blocks, CaptureStopsWhenFull) {
    // Replaces the 64-sample capture from SetUp; of the 8 samples run, 3 are kept and the run
    // still succeeds.
    ASSERT_EQ(host->captureOutput(1, 3), HostResult::ok);
    ASSERT_EQ(host->run(8), HostResult::ok);
    EXPECT_EQ(host->captured(1).size(), 3u);
}

struct RangeCase {
    int32_t startOffset;
    int32_t count;
    HostResult result;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << "(" << c.startOffset << "," << c.count << ")"; }

// Blocks already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BlockRange : public Blocks, public testing::WithParamInterface<RangeCase> {};

TEST_P(BlockRange, StaysInsideTheBuffers) {
    EXPECT_EQ(host->processBlock(GetParam().startOffset, GetParam().count), GetParam().result);
}

// The block holds 4 samples, so an empty range at 4 is still valid while 3 plus 2 reaches 5 and is
// not. INT32_MAX twice would wrap to -2 in a 32-bit sum and look small enough.
INSTANTIATE_TEST_SUITE_P(Cases, BlockRange,
                         testing::Values(RangeCase{0, 4, HostResult::ok}, RangeCase{4, 0, HostResult::ok},
                                         RangeCase{3, 2, HostResult::badRange}, RangeCase{-1, 1, HostResult::badRange},
                                         RangeCase{0, -1, HostResult::badRange},
                                         RangeCase{INT32_MAX, INT32_MAX, HostResult::badRange}));

TEST_F(Blocks, BadRunArgumentsAreRefused) {
    const int32_t falling[] = {3, 1};
    EXPECT_EQ(host->run(4, {0, falling}), HostResult::badArgument);
    // An offset equal to the block size leaves no sample to process in any block.
    EXPECT_EQ(host->run(4, {4, {}}), HostResult::badArgument);
    EXPECT_EQ(host->run(-1), HostResult::badArgument);
    EXPECT_EQ(host->setInputConstant(1, 0.5f), HostResult::badPin);  // an output
    EXPECT_EQ(host->captureOutput(0, 4), HostResult::badPin);        // an input
    // A refusal has to come before any processing, so not even a first block may have run.
    EXPECT_EQ(host->processCalls(), 0u);
}

TEST_F(Blocks, NewBlockSizeMovesTheBuffers) {
    ASSERT_EQ(host->setBlockSize(16), HostResult::ok);
    auto r = probe::report(*host);
    // The module must have been told the new buffer address; with the old one it would go on
    // reading memory the host no longer uses for this pin.
    EXPECT_EQ(r->audioInVariable, reinterpret_cast<intptr_t>(host->buffer(0)));
    EXPECT_EQ(r->blockSize, 16);
    EXPECT_EQ(host->processBlock(0, 16), HostResult::ok);
}

}  // namespace
