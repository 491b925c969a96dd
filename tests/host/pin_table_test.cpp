// The pin table as open builds it from the host's pin count and the probe's
// descriptions, and the statuses that events store in it.
#include <climits>
#include <string>
#include <vector>

#include "tests/host/probe_host.h"

using hostsim::HostConfig;
using hostsim::HostInstance;
using hostsim::HostResult;

namespace {

// Opens the probe module in a simulated host and compares what it reports with expectations worked
// out by hand. A pin count goes through configWithCount into a HostInstance, probe::start picks
// the layout and opens the module, and probe::report brings back a snapshot. Two parameterized
// suites cover the description walk and status events; single tests cover pin contents, host
// writes, a repeated open and status calls sent by the module. Initial values are 1000 + 7 * pin,
// so a stored word tells which pin it was fetched for: 1077 for pin 11, 1084 for pin 12.
constexpr int32_t initialValueOf(int32_t pinIndex) { return 1000 + 7 * pinIndex; }

// Zero and negative counts go into the configuration unchanged, which is how the cases without a
// table are set up.
HostConfig configWithCount(std::optional<int32_t> count) {
    HostConfig config;
    config.pinCount = count;
    config.initialValue = initialValueOf;
    return config;
}

// --- The description walk ----------------------------------------------------

struct WalkCase {
    const char* name;
    ProbeLayout layout;
    std::optional<int32_t> pinCount;  // unset: the host counts the descriptions (13 for mixed)
    // Calls made by open alone. Its walk goes up from 0 until a description is refused or the
    // table is full, then asks again for the index just before the one it stopped at. Stopping at
    // 13 gives a final 12; stopping at once gives 0 and then -1.
    std::vector<int32_t> pinPropertiesCalls;
    int32_t tableLength;
    // Audio pins without a variable are the ones that ask. In the mixed layout that is pin 11 and
    // the pins repeating it; pins 5 to 10 have no variable either but request nothing.
    std::vector<int32_t> initialValueRequests;  // op 7 pin indices, in order
};

// The range includes last: upTo(6, {5}) gives 0 to 6 and then 5.
std::vector<int32_t> upTo(int32_t last, std::vector<int32_t> tail) {
    std::vector<int32_t> out;
    for (int32_t k = 0; k <= last; ++k) out.push_back(k);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// GoogleTest finds this overload by its name and prints the case name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class PinTableWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(PinTableWalk, CallsDescriptionsAndSetsUpPins) {
    const WalkCase& c = GetParam();
    HostInstance host(probe::library(), configWithCount(c.pinCount));
    ASSERT_EQ(probe::start(host, c.layout), HostResult::ok);
    auto r = probe::report(host);

    // The host's own op 6 walk comes first; the probe counts all calls.
    const int32_t hostWalk = static_cast<int32_t>(host.descriptions().size()) + 1;
    // The probe stores at most probeMaxEntries indices. The longest case takes 14 host calls and
    // 15 from open, 29 in all, so no index is lost.
    std::vector<int32_t> all = probe::pinPropertiesCalls(*r);
    // Without this check a short list would put the start iterator below past the end.
    ASSERT_GE(static_cast<int32_t>(all.size()), hostWalk);
    // With 13 descriptions the host asks 14 times, the last call being refused, so the part that
    // belongs to open begins at entry 14.
    std::vector<int32_t> openWalk(all.begin() + hostWalk, all.end());

    EXPECT_EQ(openWalk, c.pinPropertiesCalls);
    EXPECT_EQ(r->pinTableLength, c.tableLength);
    EXPECT_EQ(probe::indicesOf(host, hostOpPinInitialValue), c.initialValueRequests);
    EXPECT_EQ(host.log().count(hostOpGetPinCount), 1u);
}

// With a count of 5, descriptions 0 to 3 fill pins 0 to 3, the hidden 4 is passed over, 5 fills
// pin 4, and 6 is read before the walk stops, hence the final 5. A layout without descriptions
// still gets a table of the requested length, while a count of zero, below zero or too large to
// allocate gives none and yet walks 0 and -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinTableWalk,
    testing::Values(
        WalkCase{"CountOfDescriptions", layoutMixed, std::nullopt, upTo(13, {12}), 13, {11, 12}},
        WalkCase{"CountThreeEndsAtFourthDescription", layoutMixed, 3, {0, 1, 2, 3, 2}, 3, {}},
        WalkCase{"HiddenDescriptionTakesNoIndex", layoutMixed, 5, upTo(6, {5}), 5, {}},
        WalkCase{"FlagEightFillsExtraPinsInOrder", layoutMixed, 16, upTo(13, {12}), 16, {11, 12, 13, 14, 15}},
        WalkCase{"NoFlagEightLeavesExtraPins", layoutNoRepeat, 16, upTo(13, {12}), 16, {11}},
        WalkCase{"HiddenLastDescriptionRepeatsNothing", layoutLastHidden, 16, upTo(13, {12}), 16, {}},
        WalkCase{"NoDescriptions", layoutNone, 4, {0, -1}, 4, {}},
        WalkCase{"CountZeroMeansNoTable", layoutMixed, 0, {0, -1}, 0, {}},
        WalkCase{"NegativeCountMeansNoTable", layoutMixed, -1, {0, -1}, 0, {}},
        WalkCase{"LowestCountMeansNoTable", layoutMixed, INT32_MIN, {0, -1}, 0, {}},
        WalkCase{"UnallocatableCountMeansNoTable", layoutMixed, INT32_MAX, {0, -1}, 0, {}}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// With no callback there is no pin count to ask for, so the outcome matches a count of zero: calls
// 0 and -1, no table and an empty host log.
TEST(PinTable, NullCallbackGivesNoTable) {
    HostConfig config;
    config.withCallback = false;
    HostInstance host(probe::library(), config);
    ASSERT_EQ(probe::start(host, layoutMixed), HostResult::ok);
    auto r = probe::report(host);
    std::vector<int32_t> all = probe::pinPropertiesCalls(*r);
    ASSERT_GE(all.size(), 2u);
    // Only the tail is compared, because calls from fetching the descriptions come before it.
    EXPECT_EQ(std::vector<int32_t>(all.end() - 2, all.end()), (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(r->pinTableLength, 0);
    EXPECT_EQ(host.log().size(), 0u);
}

// --- What each pin holds -----------------------------------------------------

enum class Holds { variable, storage, nothing };

struct PinExpectation {
    int32_t dataType;
    Holds holds;
    // A member pointer, so the expected address is looked up in the report of the instance under
    // test. It is null for the other two kinds and must not be applied there.
    intptr_t ProbeReport::*variable;  // for Holds::variable
    int32_t storageWord;
};

// The mixed layout with a host count of 13: twelve described pins (the
// hidden description has none) and one pin repeating the last type.
TEST(PinTable, EachPinHoldsItsVariableOrStorage) {
    HostInstance host(probe::library(), configWithCount(std::nullopt));
    ASSERT_EQ(probe::start(host, layoutMixed), HostResult::ok);
    auto r = probe::report(host);

    const PinExpectation expected[] = {
        {pinTypeAudio, Holds::variable, &ProbeReport::audioInAddress, 0},
        {pinTypeAudio, Holds::variable, &ProbeReport::audioOutAddress, 0},
        {pinTypeEnum, Holds::variable, &ProbeReport::choiceAddress, 0},
        {pinTypeText, Holds::variable, &ProbeReport::textAddress, 0},
        {pinTypeByte, Holds::variable, &ProbeReport::byteAddress, 0},  // 0x400 with 0x8000
        {pinTypeEnum, Holds::storage, nullptr, 0},
        {pinTypeText, Holds::nothing, nullptr, 0},
        {pinTypeByte, Holds::storage, nullptr, 0},
        {pinTypeWord6, Holds::storage, nullptr, 0},
        {pinTypeWord8, Holds::storage, nullptr, 0},
        {7, Holds::nothing, nullptr, 0},
        {pinTypeAudio, Holds::storage, nullptr, initialValueOf(11)},
        {pinTypeAudio, Holds::storage, nullptr, initialValueOf(12)},  // beyond the descriptions
    };
    // Stops the test before the loop reads views that a shorter table would not have filled.
    ASSERT_EQ(r->pinTableLength, 13);
    for (int32_t k = 0; k < 13; ++k) {
        SCOPED_TRACE("pin " + std::to_string(k));
        const ProbePinView& pin = r->pins[k];
        const PinExpectation& want = expected[k];
        EXPECT_EQ(pin.index, k);
        EXPECT_EQ(pin.owner, r->moduleAddress);
        EXPECT_EQ(pin.status, statusStatic);
        EXPECT_EQ(pin.dataType, want.dataType);
        // Checked for pins bound to a variable too: their own storage has to stay zero.
        EXPECT_EQ(pin.storageWord, want.storageWord);
        switch (want.holds) {
        case Holds::variable: EXPECT_EQ(pin.value, (*r).*want.variable); break;
        case Holds::storage: EXPECT_EQ(pin.valueIsStorage, 1); break;
        case Holds::nothing: EXPECT_EQ(pin.value, 0); break;
        }
    }
}

TEST(PinTable, PinsBeyondDescriptionsWithoutFlagEightAreEmpty) {
    HostInstance host(probe::library(), configWithCount(16));
    ASSERT_EQ(probe::start(host, layoutNoRepeat), HostResult::ok);
    auto r = probe::report(host);
    ASSERT_EQ(r->pinTableLength, 16);
    // Pins 0 to 11 come from descriptions, so 12 is the first one without. It still needs its
    // index and owner, since status events can reach it.
    for (int32_t k = 12; k < 16; ++k) {
        SCOPED_TRACE("pin " + std::to_string(k));
        EXPECT_EQ(r->pins[k].index, k);
        EXPECT_EQ(r->pins[k].owner, r->moduleAddress);
        EXPECT_EQ(r->pins[k].value, 0);
        EXPECT_EQ(r->pins[k].status, statusStatic);
    }
}

TEST(PinTable, HostWritesReachTheModuleVariables) {
    HostInstance host(probe::library(), configWithCount(std::nullopt));
    ASSERT_EQ(probe::start(host, layoutMixed), HostResult::ok);
    ASSERT_EQ(host.setChoice(2, 1), HostResult::ok);
    ASSERT_EQ(host.setText(3, "take.wav"), HostResult::ok);
    auto r = probe::report(host);
    EXPECT_EQ(r->audioInVariable, reinterpret_cast<intptr_t>(host.buffer(0)));
    EXPECT_EQ(r->audioOutVariable, reinterpret_cast<intptr_t>(host.buffer(1)));
    EXPECT_EQ(r->choiceVariable, 1);
    // The report carries only the address, so this reads the host's text through it and needs the
    // host to be alive still.
    EXPECT_STREQ(reinterpret_cast<const char*>(r->textVariable), "take.wav");
    // A pin that has no variable cannot be written by the host.
    EXPECT_EQ(host.setChoice(5, 1), HostResult::badPin);
}

TEST(PinTable, SecondOpenChangesNothing) {
    HostInstance host(probe::library(), configWithCount(std::nullopt));
    ASSERT_EQ(probe::start(host, layoutMixed), HostResult::ok);
    auto before = probe::report(host);
    const size_t calls = host.log().size();
    ASSERT_EQ(host.open(), HostResult::ok);
    auto after = probe::report(host);
    EXPECT_EQ(host.log().size(), calls);
    EXPECT_EQ(after->pinPropertiesCalls, before->pinPropertiesCalls);
    EXPECT_EQ(after->pinTableLength, before->pinTableLength);
    // Compares whole views byte for byte, so a status or storage word set anew by the second open
    // would show.
    EXPECT_EQ(std::memcmp(after->pins, before->pins, sizeof before->pins), 0);
}

// --- Status events -----------------------------------------------------------

struct StatusCase {
    const char* name;
    ProbeLayout layout;
    std::optional<int32_t> pinCount;
    // False stops after make, which leaves the module without a pin table.
    bool openFirst;
    int32_t pin;
    int32_t status;
    bool handled;
    int32_t statusAfter;  // when handled
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusEvent : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusEvent, StoresStatusAndCallsOwner) {
    const StatusCase& c = GetParam();
    HostInstance host(probe::library(), configWithCount(c.pinCount));
    if (c.openFirst) {
        ASSERT_EQ(probe::start(host, c.layout), HostResult::ok);
    } else {
        ASSERT_EQ(host.make(), HostResult::ok);
    }
    auto before = probe::report(host);
    // The host call succeeds for ignored indices as well, so only the two reports can tell whether
    // the event was handled.
    ASSERT_EQ(host.sendPinStatus(c.pin, c.status), HostResult::ok);
    auto after = probe::report(host);

    if (!c.handled) {
        EXPECT_EQ(after->statusCalls, 0);
        // Covers all the views, so a status written to a wrong pin is noticed too.
        EXPECT_EQ(std::memcmp(after->pins, before->pins, sizeof before->pins), 0);
        return;
    }
    ASSERT_EQ(after->statusCalls, 1);
    EXPECT_EQ(after->status[0].pinIndex, c.pin);
    // The owner sees the status as sent, before a one-off is reset. Status 1 is seen as 1 here and
    // reads 0 in the table afterwards.
    EXPECT_EQ(after->status[0].statusSeen, c.status);
    EXPECT_EQ(after->pins[c.pin].status, c.statusAfter);
}

// The mixed table has 13 pins, so 12 is the last valid index and 13 the first ignored one.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusEvent,
    testing::Values(StatusCase{"OneOffSeenThenStatic", layoutMixed, std::nullopt, true, 0, 1, true, 0},
                    StatusCase{"StreamingStays", layoutMixed, std::nullopt, true, 4, 2, true, 2},
                    StatusCase{"StaticStays", layoutMixed, std::nullopt, true, 1, 0, true, 0},
                    StatusCase{"OtherValueStays", layoutMixed, std::nullopt, true, 12, 7, true, 7},
                    StatusCase{"EmptyPinIsInsideTable", layoutNoRepeat, 16, true, 14, 2, true, 2},
                    StatusCase{"IndexEqualToLengthIgnored", layoutMixed, std::nullopt, true, 13, 2, false, 0},
                    StatusCase{"NegativeIndexIgnored", layoutMixed, std::nullopt, true, -1, 2, false, 0},
                    StatusCase{"HugeIndexIgnored", layoutMixed, std::nullopt, true, INT32_MAX, 2, false, 0},
                    StatusCase{"NoTableYetIgnored", layoutMixed, std::nullopt, false, 0, 2, false, 0},
                    StatusCase{"CountZeroIgnored", layoutMixed, 0, true, 0, 2, false, 0}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Pins 12 to 15 are the last four of a 16-pin table, so all four exist and none is skipped.
TEST(TransmitStatus, FourPinsSendTimeStampThenStatusEach) {
    HostConfig config = configWithCount(16);
    config.firstTimeStamp = 500;
    HostInstance host(probe::library(), config);
    ASSERT_EQ(probe::start(host, layoutMixed), HostResult::ok);
    // Drops the calls made during start, so that the log begins with the first time stamp request.
    host.clearLog();
    probe::command(host, probeTransmit, 12);

    const std::vector<int32_t> expected{3, 0, 3, 0, 3, 0, 3, 0};
    ASSERT_EQ(host.log().opcodes(), expected);
    const auto& calls = host.log().all();
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("pin " + std::to_string(12 + k));
        // Calls come in pairs: for pin 13 (k = 1) the stamp is entry 2 with result 501 and the
        // status is entry 3.
        const hostsim::CallRecord& stamp = calls[2 * k];
        const hostsim::CallRecord& status = calls[2 * k + 1];
        EXPECT_EQ(stamp.result, 500 + k);
        EXPECT_EQ(status.index, 12 + k);
        EXPECT_EQ(status.value, statusStreaming);
        // The stamp just obtained travels in the pointer argument of the status call.
        EXPECT_EQ(status.pointer, stamp.result);
        EXPECT_EQ(status.opt, 0.0f);
        EXPECT_EQ(status.record, host.record());
    }
}

}  // namespace
