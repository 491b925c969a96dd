// The player as the host sees it before any file plays: its pin
// descriptions, what open does, the choice of process function after a
// status change, the Direction pin, the shared pitch table and the guards
// against missing pins and unconnected streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "player/pitch_table.h"
#include "tests/player/player_host.h"

namespace {

// One row of the expected pin table. A null text means the description must hold a null pointer
// there, which expectText keeps apart from an empty string.
struct PinCase {
    int32_t index;
    const char* name;
    // 0 marks an input and 1 an output; in the table, pins 0 to 11 are inputs and 12 to 15
    // outputs.
    int32_t direction;
    // The type goes with the kind of variable behind the pin: 5 for a stream pointer, 0 for a
    // choice and 1 for the file name.
    int32_t dataType;
    const char* defaultText;
    const char* extra;
    int32_t flags;
};

// Rows stand in pin order. Pins 3 and 14 are both named "File Pos", so a pin has to be told by its
// index, not its name.
const PinCase pinCases[] = {
    {0, "Gate", 0, 5, "0", nullptr, 0},
    {1, "Rewind", 0, 5, "0", nullptr, 0},
    {2, "Wave File in", 0, 1, nullptr, "wav", 16},
    {3, "File Pos", 0, 5, "0", nullptr, 0},
    {4, "Start Adj", 0, 5, "0", nullptr, 0},
    {5, "End Adj", 0, 5, "10", nullptr, 0},
    {6, "Pitch", 0, 5, "5", nullptr, 0},
    {7, "Direction", 0, 0, "0", "Fwd,Rev", 0},
    {8, "Repeat", 0, 0, "1", "Off,On", 0},
    {9, "Use File Loop", 0, 0, "0", "Off,On", 0},
    {10, "Rewind Mode", 0, 0, "0", "Full,File Pos", 0},
    {11, "Gate Mode", 0, 0, "0", "Off/On,Trigger", 0},
    {12, "Output L", 1, 5, nullptr, nullptr, 0},
    {13, "Output R", 1, 5, nullptr, nullptr, 0},
    {14, "File Pos", 1, 5, nullptr, nullptr, 0},
    {15, "Play Length (ms)", 1, 5, nullptr, nullptr, 0},
};

// Null is checked before the texts are compared. The ASSERT leaves only this helper, so after a
// failure the caller still checks the rest of that pin.
void expectText(const char* actual, const char* expected, const std::string& what) {
    if (expected == nullptr) {
        EXPECT_EQ(actual, nullptr) << what;
    } else {
        ASSERT_NE(actual, nullptr) << what;
        EXPECT_STREQ(actual, expected) << what;
    }
}

TEST(PlayerPins, DescribesSixteenPinsWithTheirVariables) {
    PlayerHost host;
    SamplePlayer& p = host.player();
    // Listed by pin index, since the loop looks up variables[c.index]. Swapping two entries would
    // demand that the host read or write the wrong member.
    void* const variables[16] = {
        &p.streams.gateIn,     &p.streams.rewindIn,    &p.fileNamePin,         &p.streams.filePosIn,
        &p.streams.startAdjIn, &p.streams.endAdjIn,    &p.streams.pitchIn,     &p.choices.direction,
        &p.choices.repeat,     &p.choices.useFileLoop, &p.choices.rewindMode,  &p.choices.gateMode,
        &p.streams.outL,       &p.streams.outR,        &p.streams.filePosOut,  &p.streams.playLengthOut};
    for (const PinCase& c : pinCases) {
        // Zeroed first, so a text that a pin lacks reads as null even if the call leaves that
        // field alone.
        PinDescription desc{};
        EXPECT_TRUE(p.getPinProperties(c.index, &desc));
        const std::string what = "pin " + std::to_string(c.index);
        expectText(desc.name, c.name, what);
        expectText(desc.defaultText, c.defaultText, what);
        expectText(desc.extra, c.extra, what);
        EXPECT_EQ(desc.direction, c.direction) << what;
        EXPECT_EQ(desc.dataType, c.dataType) << what;
        EXPECT_EQ(desc.flags, c.flags) << what;
        EXPECT_EQ(desc.variable, variables[c.index]) << what;
    }
}

TEST(PlayerPins, IndicesOutsideTheTableLeaveTheDescriptionUntouched) {
    PlayerHost host;
    // 16 is the first index past the table; the negative ones would slip past a check of the upper
    // bound alone.
    for (int32_t index : {16, -1, 1000, INT32_MIN}) {
        PinDescription desc;
        // Filling the whole struct with a pattern lets the loop below notice a write to any field,
        // even one of zero or null.
        std::memset(&desc, 0xAB, sizeof desc);
        EXPECT_FALSE(host.player().getPinProperties(index, &desc)) << index;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&desc);
        for (size_t i = 0; i < sizeof desc; ++i) ASSERT_EQ(bytes[i], 0xAB) << index;
    }
}

// Operation 6 without a description to fill answers 0, and an event entry
// call without an event does nothing.
TEST(PlayerPins, NullDescriptionAndNullEventAreRefused) {
    PlayerHost host;
    host.open();
    // Both indices are valid, the first and the last pin, so the 0 answered here comes from the
    // null description and not from the range check.
    for (int32_t index : {0, 15}) {
        EXPECT_EQ(host.record()->dispatcher(host.record(), dispatchGetPinProperties, index, 0, nullptr, 0.0f), 0)
            << index;
    }
    host.forgetCalls();
    host.record()->event(host.record()->module, nullptr);
    EXPECT_TRUE(host.calls.empty());
}

TEST(PlayerOpen, InstallsOneShotFirstThenBuildsPinsWindowAndTable) {
    PlayerHost host;
    host.open();
    ASSERT_GE(host.calls.size(), 2u);
    // The order matters here: the process function is installed before the host is asked for its
    // pin count. Further calls may follow, hence only a lower bound on their number.
    EXPECT_EQ(host.calls[0].opcode, hostOpProcessChanged);
    EXPECT_EQ(host.calls[1].opcode, hostOpGetPinCount);
    EXPECT_EQ(host.record()->process, &processOneShot);
    EXPECT_EQ(host.player().pinCount(), 16);
    // These are the values found at open. A later change of the host's block size does not move
    // the limit at which an engine hands over to processSettling.
    EXPECT_EQ(host.player().atOpen.blockSize, 1024);
    EXPECT_EQ(host.player().atOpen.hostRate, 44100.0f);
    const SampleWindow& window = host.player().window;
    ASSERT_TRUE(window.allocated());
    for (int32_t i = 0; i < windowFrames; ++i) {
        ASSERT_EQ(window.leftEntries()[i], 0.0f);
        ASSERT_EQ(window.rightEntries()[i], 0.0f);
    }
    ASSERT_NE(pitchTable, nullptr);
}

TEST(PlayerOpen, RepeatedOpenChangesNothing) {
    // Taken before the host exists, so the test measures the difference and does not depend on how
    // many instances are open already.
    const int32_t before = instanceCount;
    PlayerHost host;
    host.open();
    const float* const left = host.player().window.leftEntries();
    host.forgetCalls();
    host.player().open();  // directly, past the dispatcher's own guard
    EXPECT_EQ(instanceCount, before + 1);
    // The same address shows that the window buffer was kept: a second allocation would lose the
    // first or discard frames already read.
    EXPECT_EQ(host.player().window.leftEntries(), left);
    EXPECT_TRUE(host.calls.empty());
}

TEST(PlayerOpen, FileNameIsEmptyUntilTheHostWritesOne) {
    // newPlayer hands over ownership, so the test deletes the player itself. It is never opened,
    // which shows that these values come from construction.
    SamplePlayer* player = newPlayer();
    EXPECT_EQ(player->fileName[0], '\0');
    // The ten streams start unconnected.
    EXPECT_FALSE(player->streamsConnected());
    delete player;
}

TEST(PlayerOpen, AFileNameWithoutTerminatorIsCutAtTheLastByte) {
    PlayerHost host;
    host.open();
    // 400 characters overrun the 300-byte name, so no terminator arrives. The player puts one in
    // the last byte, leaving 299 characters, and as no such file exists the window stays without
    // frames.
    host.loadFile(std::string(400, 'x'));  // the host fills all 300 bytes
    EXPECT_EQ(std::strlen(host.player().fileName), 299u);
    EXPECT_EQ(host.player().window.frames(), 0);
}

TEST(PitchTableSharing, OpenedInstancesShareOneTableFreedByTheLast) {
    // The absolute counts below hold only if earlier tests have destroyed all their opened
    // players.
    ASSERT_EQ(instanceCount, 0);
    // Held by pointer so that the test decides when each instance goes: the table must outlive the
    // first and be freed with the second.
    auto* first = new PlayerHost;
    auto* second = new PlayerHost;
    first->open();
    const PitchTable* table = pitchTable;
    second->open();
    EXPECT_EQ(pitchTable, table);
    EXPECT_EQ(instanceCount, 2);
    delete first;
    EXPECT_EQ(pitchTable, table);
    EXPECT_EQ(instanceCount, 1);
    delete second;
    EXPECT_EQ(pitchTable, nullptr);
    EXPECT_EQ(instanceCount, 0);

    // Opening again after the table was freed must build a new one, so the release may not leave a
    // stale pointer or count behind.
    PlayerHost third;
    third.open();
    ASSERT_NE(pitchTable, nullptr);
    EXPECT_EQ(pitchTable->entry[384], 1.0f);
}

TEST(PitchTableSharing, AnInstanceNeverOpenedIsNotCounted) {
    PlayerHost opened;
    opened.open();
    ASSERT_EQ(instanceCount, 1);
    // If the destructor counted down regardless of open, the count would fall to 0 here and the
    // table would be freed while the other player still uses it.
    delete newPlayer();
    EXPECT_EQ(instanceCount, 1);
    EXPECT_NE(pitchTable, nullptr);
}

TEST(PitchTableSharing, HoldsTwoToThePowerVoltsMinusFive) {
    PlayerHost host;
    host.open();
    ASSERT_NE(pitchTable, nullptr);
    // Entries whose exponent (5i - 1920) / 128 is a whole number.
    EXPECT_EQ(pitchTable->entry[0], 0x1p-15f);
    // Worked through: (5 x 128 - 1920) / 128 = -10. Entry i stands for 5i / 128 - 10 volts, so
    // entry 128 is -5 V and entry 384 is 5 V, where the pitch factor is 1.
    EXPECT_EQ(pitchTable->entry[128], 0x1p-10f);
    EXPECT_EQ(pitchTable->entry[256], 0x1p-5f);
    EXPECT_EQ(pitchTable->entry[384], 1.0f);
    EXPECT_EQ(pitchTable->entry[512], 32.0f);
    // Strict growth covers the entries between the exact powers checked above; an unfilled or
    // repeated entry would break it.
    for (int32_t i = 1; i < pitchTableSize; ++i) ASSERT_GT(pitchTable->entry[i], pitchTable->entry[i - 1]);
}

// ---------------------------------------------------------------------------
// Choice of the process function after a status change.

struct ChoiceCase {
    const char* what;
    int32_t pin;
    int32_t status;
    int16_t repeat;
    ProcessFunction expected;
};

// A streaming input leaves the choice to Repeat: processRepeat when on, processOneShot when off.
// Without one, processSettling is chosen whatever Repeat says. Each case gets a new host because
// pin statuses are remembered between events.
TEST(ProcessChoice, FollowsStreamingInputsAndRepeat) {
    const ChoiceCase cases[] = {
        {"gate streaming, repeat on", pinGate, statusStreaming, 1, processRepeat},
        {"gate streaming, repeat off", pinGate, statusStreaming, 0, processOneShot},
        {"pitch streaming, repeat on", pinPitch, statusStreaming, 1, processRepeat},
        {"gate mode streaming counts", pinGateMode, statusStreaming, 0, processOneShot},
        {"gate one-off", pinGate, statusOneOff, 1, processSettling},
        {"gate static", pinGate, statusStatic, 1, processSettling},
        {"output streaming does not count", pinOutputL, statusStreaming, 1, processSettling},
        {"any status above 2 counts", pinRewind, 7, 1, processRepeat},
    };
    for (const ChoiceCase& c : cases) {
        PlayerHost host;
        host.open();
        host.player().choices.repeat = c.repeat;
        host.forgetCalls();
        host.statusEvent(c.pin, c.status);
        EXPECT_EQ(host.record()->process, c.expected) << c.what;
        // Open has already installed processOneShot, so the host is told only when the choice
        // differs from it.
        const bool changed = c.expected != processOneShot;
        EXPECT_EQ(host.callsWith(hostOpProcessChanged).size(), changed ? 1u : 0u) << c.what;
    }
}

TEST(ProcessChoice, EveryChangeAnnouncesTheFourOutputsAsStreaming) {
    PlayerHost host;
    host.open();
    host.forgetCalls();
    host.choose(pinGateMode, 1);
    // Op 22 for the change to processSettling, then 3 and 0 for pins 12 to 15.
    ASSERT_EQ(host.calls.size(), 9u);
    EXPECT_EQ(host.calls[0].opcode, hostOpProcessChanged);
    // Calls come in pairs after the first one: for i = 1 the time stamp is calls[3] and the status
    // of pin 13 is calls[4].
    for (int32_t i = 0; i < 4; ++i) {
        const HostCall& stamp = host.calls[1 + 2 * i];
        const HostCall& status = host.calls[2 + 2 * i];
        EXPECT_EQ(stamp.opcode, hostOpGetTimeStamp);
        EXPECT_EQ(status.opcode, hostOpPinStatus);
        EXPECT_EQ(status.index, pinOutputL + i);
        EXPECT_EQ(status.value, statusStreaming);
        EXPECT_EQ(status.pointer, 100 + i);  // the time stamp fetched just before
    }
    host.forgetCalls();
    // processSettling is already installed, so nothing changes there, yet the four outputs are
    // announced again.
    host.choose(pinGateMode, 0);  // the same choice again: no op 22
    EXPECT_TRUE(host.callsWith(hostOpProcessChanged).empty());
    EXPECT_EQ(host.callsWith(hostOpPinStatus).size(), 4u);
}

TEST(ProcessChoice, RepeatTurnedOffWhileGateStreamsInstallsOneShot) {
    PlayerHost host;
    host.open();
    host.statusEvent(pinGate, statusStreaming);
    ASSERT_EQ(host.record()->process, &processRepeat);
    // The Repeat change carries no streaming status of its own; the gate's remembered status keeps
    // processSettling from being chosen.
    host.choose(pinRepeat, 0);
    EXPECT_EQ(host.record()->process, &processOneShot);
}

TEST(ProcessChoice, FewerThanSixteenPinsAreNeverTouched) {
    // Outputs begin at pin 12, so 12 pins announce none, 13 announce one and 15 announce three.
    // With 3 or 8 pins even some inputs are absent.
    for (int32_t count : {3, 8, 12, 13, 15}) {
        PlayerHost host(count);
        host.open();
        ASSERT_EQ(host.player().pinCount(), count);
        host.forgetCalls();
        host.statusEvent(0, statusStreaming);
        const auto announced = host.callsWith(hostOpPinStatus);
        EXPECT_EQ(announced.size(), static_cast<size_t>(count > 12 ? count - 12 : 0)) << count;
        for (const HostCall& call : announced) EXPECT_LT(call.index, count);
    }
}

// ---------------------------------------------------------------------------
// The Direction pin.

struct DirectionCase {
    float increment;
    int16_t direction;
    float expected;
};

// Direction 0 makes the increment positive and 1 makes it negative, keeping its size; 1.5 with
// direction 1 gives -1.5. Zero stays zero, and a choice outside 0 and 1 leaves the sign alone.
TEST(DirectionPin, FlipsTheIncrementTowardsTheChosenDirection) {
    const DirectionCase cases[] = {
        {1.5f, 1, -1.5f}, {-1.5f, 1, -1.5f}, {-1.5f, 0, 1.5f}, {1.5f, 0, 1.5f},
        {0.0f, 1, 0.0f},  {0.0f, 0, 0.0f},   {1.5f, 2, 1.5f},  {-1.5f, 2, -1.5f},
    };
    for (const DirectionCase& c : cases) {
        PlayerHost host;
        host.open();
        host.player().play.increment = c.increment;
        host.choose(pinDirection, c.direction);
        EXPECT_EQ(host.player().play.increment, c.expected) << c.increment << " dir " << c.direction;
    }
}

// ---------------------------------------------------------------------------
// Process calls.

TEST(ProcessCall, UnconnectedStreamsWriteNothing) {
    for (ProcessFunction function : {processOneShot, processRepeat, processSettling}) {
        PlayerHost host;
        host.open();
        host.connectStreams();
        // A single missing stream must stop the whole call, so the connected outputs keep their
        // 7.0 as well.
        host.player().streams.playLengthOut = nullptr;  // one stream missing
        host.streams.outL.assign(host.streams.outL.size(), 7.0f);
        host.streams.filePosOut.assign(host.streams.filePosOut.size(), 7.0f);
        host.streams.gate.assign(host.streams.gate.size(), 1.0f);
        host.forgetCalls();
        // 3000 samples exceed both the handover limit of 1024 and the idle limit of 2024, so
        // silence counted despite the missing stream would show up as a host call.
        function(host.record()->module, 0, 3000);
        EXPECT_EQ(host.streams.outL[0], 7.0f);
        EXPECT_EQ(host.streams.filePosOut[2999], 7.0f);
        EXPECT_EQ(host.player().play.silentCount, 0);
        EXPECT_TRUE(host.calls.empty());
    }
}

TEST(ProcessCall, ZeroSamplesWriteNothingAndOffsetsAreHonoured) {
    PlayerHost host;
    host.open();
    host.connectStreams();
    host.streams.outL.assign(host.streams.outL.size(), 7.0f);
    host.streams.playLength.assign(host.streams.playLength.size(), 7.0f);
    // A block of no samples may neither write at its offset nor add to the silent count.
    host.process(10, 0);
    EXPECT_EQ(host.streams.outL[10], 7.0f);
    EXPECT_EQ(host.player().play.silentCount, 0);

    // Samples 10 to 14 are written, as silence because no file is loaded; 15 is the first one past
    // the block. The silent count grows by the 5 samples processed, not by the offset.
    host.process(10, 5);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(host.streams.outL[i], 7.0f) << i;
    for (int i = 10; i < 15; ++i) ASSERT_EQ(host.streams.outL[i], 0.0f) << i;
    EXPECT_EQ(host.streams.outL[15], 7.0f);
    EXPECT_EQ(host.streams.playLength[15], 7.0f);
    EXPECT_EQ(host.player().play.silentCount, 5);
}

}  // namespace
