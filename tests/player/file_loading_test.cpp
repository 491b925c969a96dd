// Loading the file named on the file pin: frame count, scales, rates and
// loop points, and the reset of the play state.
#include <gtest/gtest.h>

#include "tests/player/file_player.h"

namespace {

struct LoadCase {
    const char* what;
    int32_t frames;
    bool hasLoop;
    int32_t loopStart;
    int32_t loopEnd;
    float lastFrame;
    float posScale;
    float expectedLoopStart;
    float expectedLoopEnd;
};

TEST(FileLoad, TakesFrameCountScaleAndLoopPoints) {
    const LoadCase cases[] = {
        {"one frame", 1, false, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f},
        {"two frames", 2, false, 0, 0, 1.0f, 1.0f, 0.0f, 1.0f},
        {"five frames", 5, false, 0, 0, 4.0f, 0.25f, 0.0f, 4.0f},
        {"no sampler chunk", 11, false, 0, 0, 10.0f, 0.1f, 0.0f, 10.0f},
        {"sampler loop", 11, true, 3, 7, 10.0f, 0.1f, 3.0f, 7.0f},
        {"loop ending at 0", 11, true, 4, 0, 10.0f, 0.1f, 4.0f, 10.0f},
        {"loop ending below 0", 11, true, 2, -5, 10.0f, 0.1f, 2.0f, 10.0f},
    };
    for (const LoadCase& c : cases) {
        WaveFixture f = counterFile(c.frames);
        f.hasLoop = c.hasLoop;
        f.loopStart = c.loopStart;
        f.loopEnd = c.loopEnd;
        FilePlayer fp(f, "load.wav");
        const SamplePlayer& p = fp.player();
        EXPECT_EQ(p.window.frames(), c.frames) << c.what;
        EXPECT_EQ(p.file.lastFrame, c.lastFrame) << c.what;
        EXPECT_EQ(p.file.posScale, c.posScale) << c.what;  // 1 / (n - 1), rounded to nearest at load
        EXPECT_EQ(p.file.loopStart, c.expectedLoopStart) << c.what;
        EXPECT_EQ(p.file.loopEnd, c.expectedLoopEnd) << c.what;
        EXPECT_EQ(p.file.rateRatio, 1.0f) << c.what;
    }
}

TEST(FileLoad, RateRatioAndLengthScaleFollowTheFileRate) {
    FilePlayer fp(counterFile(8, 22050), "rate_a.wav");
    SamplePlayer& p = fp.player();
    EXPECT_EQ(p.file.fileRate, 22050);
    EXPECT_EQ(p.file.rateRatio, 0.5f);
    EXPECT_EQ(p.play.lengthScale, 0.0f);  // the previous rate was 0

    p.play.lengthScale = 0.5f;
    fp.host.loadFile(counterFile(8, 22050).write("rate_b.wav"));
    EXPECT_EQ(p.play.lengthScale, 0.5f);  // same rate
    fp.host.loadFile(counterFile(8, 44100).write("rate_c.wav"));
    EXPECT_EQ(p.play.lengthScale, 0.25f);  // twice the rate
    EXPECT_EQ(p.file.rateRatio, 1.0f);
}

TEST(FileLoad, HostRateZeroGivesRateRatioOne) {
    FilePlayer fp(counterFile(8, 22050), "rate_zero.wav", 0.0f);
    EXPECT_EQ(fp.player().file.rateRatio, 1.0f);
}

TEST(FileLoad, ALoadResetsThePlayStateAlsoForTheSameName) {
    FilePlayer fp(counterFile(100), "reset.wav");
    SamplePlayer& p = fp.player();
    fp.gate(1.0f);
    fp.host.process(0, 10);
    ASSERT_TRUE(p.play.playing);
    ASSERT_EQ(p.play.position, 10.0);
    fp.host.loadFile(fp.host.nameToGive);
    EXPECT_FALSE(p.play.playing);
    EXPECT_EQ(p.play.position, 0.0);
    EXPECT_EQ(p.window.served().end, 0);  // the window serves nothing
    EXPECT_EQ(p.play.prevPitch, 0.0f);
    EXPECT_TRUE(p.play.rateStale);
    EXPECT_EQ(p.window.frames(), 100);
}

// Every load, a failed one included, marks the rate stale; the next played
// sample runs the rate update whatever its Pitch, and clears the mark even
// when the Pitch lies outside the table and the rate stays.
TEST(FileLoad, ALoadMakesTheNextPlayedSampleUpdateTheRate) {
    const struct {
        const char* what;
        bool fails;
        float pitch;
        float increment;  // after the played sample
    } cases[] = {
        {"0 V after a good load", false, 0.0f, 0x1p-6f},  // 1/32 speed of a file at half the host rate
        {"0 V after a failed load", true, 0.0f, 0x1p-6f},  // the rate ratio of the last good load
        {"10 V, outside the table", false, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FilePlayer fp(counterFile(100, 22050), "stale_rate.wav");
        SamplePlayer& p = fp.player();
        if (c.fails) fp.host.loadFile(fixtureFolder() + "/no_such_file.wav");
        ASSERT_TRUE(p.play.rateStale);
        fp.streams().pitch[0] = c.pitch;
        fp.host.process(0, 1);  // gate low: silent, the mark stays
        EXPECT_TRUE(p.play.rateStale);
        fp.gate(1.0f);
        fp.host.process(0, 1);
        EXPECT_FALSE(p.play.rateStale);
        EXPECT_EQ(p.play.increment, c.increment);
    }
}

TEST(FileLoad, AFailedLoadIsSilentAndAGoodOneAfterItPlays) {
    FilePlayer fp(counterFile(100), "good_after_bad.wav");
    SamplePlayer& p = fp.player();
    p.choices.repeat = 0;
    const std::string good = fp.host.nameToGive;
    fp.host.loadFile(fixtureFolder() + "/no_such_file.wav");
    EXPECT_EQ(p.window.frames(), 0);
    EXPECT_EQ(p.file.lastFrame, 0.0f);
    EXPECT_EQ(p.file.posScale, 0.0f);
    EXPECT_EQ(p.file.rateRatio, 1.0f);  // kept from the last good load
    fp.gate(1.0f);
    fp.streams().outL.assign(fp.streams().outL.size(), 7.0f);
    fp.host.process(0, 50);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(fp.streams().outL[i], 0.0f) << i;

    fp.host.loadFile(good);
    fp.host.process(0, 50);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(fp.streams().outL[i], decoded16(i)) << i;
}

}  // namespace
