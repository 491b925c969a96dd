// Silence: the engines hand over to processSettling once more than a block of
// silent samples has passed; processSettling reports the outputs settled and
// sends the idle notice once the silence passes the host's block size + 1000.
#include <gtest/gtest.h>

#include "tests/player/file_player.h"

namespace {

struct SilentPlayer {
    explicit SilentPlayer(int32_t blockSize = 1024) : host(playerPinCount, 4096, 44100.0f, blockSize) {
        host.open();
        host.connectStreams();
    }
    PlayerHost host;
};

TEST(Handover, MoreThanABlockOfSilenceInstallsSettlingOnce) {
    SilentPlayer s;
    s.host.forgetCalls();
    s.host.process(0, 1024);
    EXPECT_TRUE(s.host.callsWith(hostOpProcessChanged).empty());
    EXPECT_EQ(s.host.player().play.silentCount, 1024);
    s.host.process(0, 1);  // the one-shot engine is still installed
    EXPECT_EQ(s.host.callsWith(hostOpProcessChanged).size(), 1u);
    EXPECT_EQ(s.host.record()->process, &processSettling);
    processOneShot(s.host.record()->module, 0, 500);
    EXPECT_EQ(s.host.callsWith(hostOpProcessChanged).size(), 1u);
}

struct IdleCase {
    const char* what;
    int32_t blockSize;  // the host's, at open
    int32_t laterBlockSize;
    int32_t silentSamples;
    bool idle;
};

TEST(IdleNotice, GoesOutOnceTheSilencePassesBlockSizePlus1000) {
    const IdleCase cases[] = {
        {"2024 at 1024", 1024, 1024, 2024, false},
        {"2025 at 1024", 1024, 1024, 2025, true},
        {"block size lowered to 100: 1100", 1024, 100, 1100, false},
        {"block size lowered to 100: 1101", 1024, 100, 1101, true},
        {"block size raised to 2000: 2025", 1024, 2000, 2025, false},
    };
    for (const IdleCase& c : cases) {
        SilentPlayer s(c.blockSize);
        s.host.setBlockSize(c.laterBlockSize);
        s.host.statusEvent(pinGate, statusStatic);  // nothing streams: processSettling
        ASSERT_EQ(s.host.record()->process, &processSettling) << c.what;
        s.host.forgetCalls();
        // The last block ends with exactly silentSamples silent samples.
        s.host.process(0, c.silentSamples - 1);
        ASSERT_TRUE(s.host.callsWith(hostOpIdle).empty()) << c.what;
        s.host.process(0, 1);
        EXPECT_EQ(s.host.callsWith(hostOpIdle).size(), c.idle ? 1u : 0u) << c.what;
        EXPECT_EQ(s.host.player().play.silentCount, c.idle ? 0 : c.silentSamples) << c.what;
    }
}

TEST(IdleNotice, ReportsTheFourOutputsOneOffThenSendsOperation10) {
    SilentPlayer s;
    s.host.statusEvent(pinGate, statusStatic);
    s.host.forgetCalls();
    s.host.process(0, 2025);
    ASSERT_EQ(s.host.calls.size(), 9u);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.host.calls[2 * i].opcode, hostOpGetTimeStamp);
        EXPECT_EQ(s.host.calls[2 * i + 1].opcode, hostOpPinStatus);
        EXPECT_EQ(s.host.calls[2 * i + 1].index, pinOutputL + i);
        EXPECT_EQ(s.host.calls[2 * i + 1].value, statusOneOff);
    }
    EXPECT_EQ(s.host.calls[8].opcode, hostOpIdle);
    EXPECT_EQ(s.host.calls[8].index, 0);
    EXPECT_EQ(s.host.calls[8].value, 0);
    EXPECT_EQ(s.host.calls[8].pointer, 0);
    EXPECT_EQ(s.host.record()->process, &processSettling);

    // Continued silence: the next notice once the count passes the limit again.
    s.host.forgetCalls();
    s.host.process(0, 2024);
    EXPECT_TRUE(s.host.calls.empty());
    s.host.process(0, 1);
    EXPECT_EQ(s.host.callsWith(hostOpPinStatus).size(), 4u);
    EXPECT_EQ(s.host.callsWith(hostOpIdle).size(), 1u);
}

TEST(IdleNotice, TheEngineHandoverKeepsTheBlockSizeOfOpen) {
    SilentPlayer s(1024);
    s.host.setBlockSize(100);
    s.host.forgetCalls();
    s.host.process(0, 1024);  // processOneShot from open
    EXPECT_TRUE(s.host.callsWith(hostOpProcessChanged).empty());
    s.host.process(0, 1);
    EXPECT_EQ(s.host.callsWith(hostOpProcessChanged).size(), 1u);
}

TEST(IdleNotice, FewerThanSixteenPinsReportOnlyTheOutputsThatExist) {
    PlayerHost host(14);
    host.open();
    host.connectStreams();
    host.statusEvent(pinGate, statusStatic);
    host.forgetCalls();
    host.process(0, 2025);
    const auto statuses = host.callsWith(hostOpPinStatus);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].index, pinOutputL);
    EXPECT_EQ(statuses[1].index, pinOutputR);
    EXPECT_EQ(host.callsWith(hostOpIdle).size(), 1u);
}

TEST(Settling, PlaysThroughTheEngineRepeatSelectsAndKeepsFramesFromIdling) {
    FilePlayer fp(counterFile(5000), "settling.wav");
    ASSERT_EQ(fp.host.record()->process, &processSettling);  // nothing streams
    fp.gate(1.0f);
    fp.player().play.position = 1.0;
    fp.host.process(0, 1);  // Repeat "On": the repeating engine dips frame 1
    EXPECT_NE(fp.streams().outL[0], decoded16(1));

    fp.host.choose(pinRepeat, 0);  // one-off: processSettling stays
    ASSERT_EQ(fp.host.record()->process, &processSettling);
    fp.player().play.position = 1.0;
    fp.host.forgetCalls();
    fp.host.process(0, 4000);  // the one-shot engine plays frames as read
    EXPECT_EQ(fp.streams().outL[0], decoded16(1));
    EXPECT_TRUE(fp.host.callsWith(hostOpIdle).empty());
    EXPECT_EQ(fp.player().play.silentCount, 0);
}

}  // namespace
