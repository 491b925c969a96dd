// ModuleBase as the host meets it through the probe: the dispatcher, the
// event entry, process-function switching and the op-13 descriptor.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/probe_host.h"

using hostsim::HostConfig;
using hostsim::HostInstance;
using hostsim::HostResult;

namespace {

TEST(Dispatcher, SampleRateAndBlockSizeAreStoredAtAnyTime) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.make(), HostResult::ok);
    auto fresh = probe::report(host);
    // Before the host sends any values, a new module reports 44100 Hz and blocks of 1024 samples.
    EXPECT_EQ(fresh->sampleRate, 44100.0f);
    EXPECT_EQ(fresh->blockSize, 1024);

    // Both values are sent before open() and the block size once more after it, since the module
    // must store them in either state.
    ASSERT_EQ(host.setSampleRate(48000.5f), HostResult::ok);
    ASSERT_EQ(host.setBlockSize(96), HostResult::ok);
    ASSERT_EQ(host.open(), HostResult::ok);
    ASSERT_EQ(host.setBlockSize(-3), HostResult::ok);  // taken as it comes
    auto r = probe::report(host);
    EXPECT_EQ(r->sampleRate, 48000.5f);
    EXPECT_EQ(r->blockSize, -3);
}

struct Op8Case {
    int32_t index;
    // How often the call that takes the index is expected; the plain operation 8 call is expected
    // once in every case.
    int32_t indexCalls;
};

void PrintTo(const Op8Case& c, std::ostream* os) { *os << "index " << c.index; }

class Operation8 : public testing::TestWithParam<Op8Case> {};

// The module splits operation 8 in two: one call that always comes, and a second with the index
// that comes only for an index above 0.
TEST_P(Operation8, PassesOnlyPositiveIndices) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.make(), HostResult::ok);
    EXPECT_EQ(host.dispatch(dispatchOperation8, GetParam().index), 0);
    auto r = probe::report(host);
    EXPECT_EQ(r->operation8Calls, 1);
    EXPECT_EQ(r->operation8IndexCalls, GetParam().indexCalls);
    // Without an index call there is no last index to compare.
    if (GetParam().indexCalls > 0) {
        EXPECT_EQ(r->operation8LastIndex, GetParam().index);
    }
}

// 0 and 1 lie on either side of the limit, and the two extremes show that the comparison is
// signed.
INSTANTIATE_TEST_SUITE_P(Cases, Operation8,
                         testing::Values(Op8Case{0, 0}, Op8Case{-1, 0}, Op8Case{INT32_MIN, 0}, Op8Case{1, 1},
                                         Op8Case{INT32_MAX, 1}));

class UnhandledOpcode : public testing::TestWithParam<int32_t> {};

TEST_P(UnhandledOpcode, AnswersZeroAndChangesNothing) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.start(), HostResult::ok);
    // Installs a function other than the initial one, so an opcode that wrongly reset the module
    // would show in the record.
    probe::command(host, probeSetProcess, processIsAdd);
    host.clearLog();
    ModuleRecord recordBefore;
    // Copied as raw bytes, so the memcmp below can also compare any padding.
    std::memcpy(&recordBefore, host.record(), sizeof recordBefore);
    auto before = probe::report(host);

    PinDescription scratch{};
    // The arguments are non-zero and the pointer is valid, so an opcode that was handled after all
    // would have something to work with.
    EXPECT_EQ(host.dispatch(GetParam(), 3, 4, &scratch, 5.0f), 0);

    auto after = probe::report(host);
    EXPECT_EQ(std::memcmp(&recordBefore, host.record(), sizeof recordBefore), 0);
    EXPECT_EQ(host.log().size(), 0u);
    // This counter may differ between the two reports, so it is levelled before everything else is
    // compared byte by byte.
    after->operation12Calls = before->operation12Calls;
    EXPECT_EQ(std::memcmp(after.get(), before.get(), sizeof *before), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnhandledOpcode, testing::Values(4, 5, 7, 9, 10, 11, 14, 255, -1, INT32_MIN));

TEST(Dispatcher, PinPropertiesAnswersWhetherDescriptionExists) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.make(), HostResult::ok);
    PinDescription desc;
    std::memset(&desc, 0, sizeof desc);
    EXPECT_EQ(host.dispatch(dispatchGetPinProperties, 0, 0, &desc), 1);
    EXPECT_STREQ(desc.name, "Signal In");
    // The probe has 13 pins, so 13 is the first index past the end.
    EXPECT_EQ(host.dispatch(dispatchGetPinProperties, 13, 0, &desc), 0);
    EXPECT_EQ(host.dispatch(dispatchGetPinProperties, -1, 0, &desc), 0);

    // With this layout not even pin 0 has a description, so the answer depends on the selected
    // layout and not on a fixed count.
    probe::command(host, probeSelectLayout, layoutNone);
    EXPECT_EQ(host.dispatch(dispatchGetPinProperties, 0, 0, &desc), 0);
}

// All instances hand out one shared descriptor, and each request points its current field at the
// asker's record. What is needed from it must be read before another instance asks.
TEST(Dispatcher, ProcessDescriptorNamesTheLastAsker) {
    HostInstance first(probe::library());
    HostInstance second(probe::library());
    ASSERT_EQ(first.make(), HostResult::ok);
    ASSERT_EQ(second.make(), HostResult::ok);
    const ProcessDescriptor* a = first.processDescriptor();
    ASSERT_NE(a, nullptr);
    // Checked before the second request, which overwrites current in this same object.
    EXPECT_EQ(reinterpret_cast<intptr_t>(a->current), probe::report(first)->currentProcessAddress);
    const ProcessDescriptor* b = second.processDescriptor();
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->count, 1);
    EXPECT_EQ(b->recordSize, static_cast<int32_t>(sizeof(ProcessFunctionRecord)));
    EXPECT_EQ(reinterpret_cast<intptr_t>(b->current), probe::report(second)->currentProcessAddress);
    EXPECT_EQ(b->reserved, 0);
    EXPECT_EQ(b->current->function, second.record()->process);
}

TEST(Dispatcher, CloseAnswersOneAndSendsNothing) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.start(), HostResult::ok);
    // Drops the calls made while starting, so the log can only hold what closing sends.
    host.clearLog();
    EXPECT_EQ(host.destroy(), 1);
    EXPECT_FALSE(host.alive());
    EXPECT_EQ(host.log().size(), 0u);
}

// --- Events ------------------------------------------------------------------

TEST(Events, Type2PassesItsValuesOn) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.make(), HostResult::ok);
    // The negative time stamp and short value would come out changed if they were widened without
    // their sign.
    ASSERT_EQ(host.sendType2(-77, 123456, -3), HostResult::ok);
    auto r = probe::report(host);
    EXPECT_EQ(r->type2Calls, 1);
    EXPECT_EQ(r->type2TimeStamp, -77);
    EXPECT_EQ(r->type2Value, 123456);
    EXPECT_EQ(r->type2Short, -3);
}

// The routine receives nothing but the module pointer, so it can hand its findings to the test
// only through globals.
void* routineArgument = nullptr;
int routineCalls = 0;

// The calling convention is part of the function's type and must match the one the module calls it
// with.
void QX_CDECL recordRoutine(void* module) {
    routineArgument = module;
    ++routineCalls;
}

TEST(Events, Type21CallsTheRoutineWithTheModuleObject) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.make(), HostResult::ok);
    // The globals outlive a test, so a repeated run would otherwise start with old values.
    routineArgument = nullptr;
    routineCalls = 0;
    ASSERT_EQ(host.sendRoutine(recordRoutine), HostResult::ok);
    EXPECT_EQ(routineCalls, 1);
    EXPECT_EQ(routineArgument, host.moduleObject());
}

class IgnoredEventType : public testing::TestWithParam<int32_t> {};

TEST_P(IgnoredEventType, LeavesModuleUntouched) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.start(), HostResult::ok);
    auto before = probe::report(host);
    HostEvent event{};
    event.type = GetParam();
    event.value = 2;
    event.target = 0;
    ASSERT_EQ(host.sendEvent(event), HostResult::ok);
    auto after = probe::report(host);
    after->operation12Calls = before->operation12Calls;
    EXPECT_EQ(std::memcmp(after.get(), before.get(), sizeof *before), 0);
}

// 1 and 3 surround the handled type 2, and 20 and 22 surround type 21; the last two are far
// outside.
INSTANTIATE_TEST_SUITE_P(Cases, IgnoredEventType, testing::Values(1, 3, 20, 22, -1, INT32_MAX));

// --- Switching the process function ------------------------------------------

TEST(ProcessFunction, NoticeOnlyWhenTheRecordChanges) {
    HostInstance host(probe::library());
    ASSERT_EQ(host.start(), HostResult::ok);
    host.clearLog();
    const ProcessFunction nothing = host.record()->process;

    probe::command(host, probeSetProcess, processIsNothing);  // already current
    EXPECT_EQ(host.log().size(), 0u);

    probe::command(host, probeSetProcess, processIsAdd);
    ASSERT_EQ(host.log().opcodes(), std::vector<int32_t>{hostOpProcessChanged});
    const ProcessFunction add = host.record()->process;
    EXPECT_NE(add, nothing);
    // A host that reads the record while it handles the notice must already find the new function
    // there.
    EXPECT_EQ(host.log().all()[0].processAtCall, add);  // the record was updated first
    EXPECT_EQ(host.processDescriptor()->current->function, add);

    // Installing the current record again sends nothing, so the log stays at one entry.
    probe::command(host, probeSetProcess, processIsAdd);
    EXPECT_EQ(host.log().size(), 1u);

    // The same function with other words is another record.
    probe::command(host, probeSetProcess, processIsAddMarked);
    EXPECT_EQ(host.log().size(), 2u);
    EXPECT_EQ(host.record()->process, add);
    EXPECT_EQ(host.processDescriptor()->current->reserved[0], 1);
}

TEST(ProcessFunction, WithoutCallbackTheRecordChangesSilently) {
    HostConfig config;
    // The module gets no callback, so its requests have nowhere to go: transmitting and asking for
    // a file name must simply do nothing.
    config.withCallback = false;
    HostInstance host(probe::library(), config);
    ASSERT_EQ(host.start(), HostResult::ok);
    const ProcessFunction before = host.record()->process;
    probe::command(host, probeSetProcess, processIsAdd);
    EXPECT_NE(host.record()->process, before);
    probe::command(host, probeTransmit, 0);
    probe::command(host, probeAskFileName);
    EXPECT_EQ(host.log().size(), 0u);
    EXPECT_EQ(host.pinCount(), 13);  // the host would say so, but is never asked
    // The module could not ask for the number of pins, so its own pin table stays empty.
    EXPECT_EQ(probe::report(host)->pinTableLength, 0);
}

TEST(ProcessFunction, HostCallsWhateverTheRecordNamesEachBlock) {
    HostConfig config;
    config.blockSize = 8;
    HostInstance host(probe::library(), config);
    ASSERT_EQ(host.start(), HostResult::ok);
    probe::command(host, probeSetProcess, processIsToggle);
    // Clears the notice sent by installing the toggle, which would otherwise make five.
    host.resetCounts();
    // 32 samples in blocks of 8 make four calls. Each function installs the other one while it
    // runs, so the host has to read the record anew for every block.
    ASSERT_EQ(host.run(32), HostResult::ok);

    auto r = probe::report(host);
    ASSERT_EQ(r->processCalls, 4);
    const int32_t expected[] = {processIsToggle, processIsToggleB, processIsToggle, processIsToggleB};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r->process[k].function, expected[k]) << "call " << k;
    // The fourth call installs the first function again, which sends a notice but is no switch,
    // because no block follows.
    EXPECT_EQ(host.processSwitches(), 4u);       // nothing -> A, then A/B alternating
    EXPECT_EQ(host.processChangedNotices(), 4u);  // each call installs the other
}

}  // namespace
