// The rate update: Pitch read through the shared table at (Pitch + 1) * 256,
// with the extremes that leave the rate alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/player/player_host.h"
#include "tests/player/test_numbers.h"

namespace {

// Plays one sample (no file: position 0.0 lies in the range [0, 0]) with the
// given Pitch and returns the player.
struct OneSample {
    explicit OneSample(float pitch, int16_t direction = 0) {
        host.open();
        host.connectStreams();
        host.player().choices.direction = direction;
        host.streams.gate[0] = 1.0f;
        host.streams.pitch[0] = pitch;
        host.process(0, 1);
    }
    PlayerHost host;
    SamplePlayer& player() { return host.player(); }
};

struct RateCase {
    const char* what;
    float pitch;
    float increment;
};

TEST(RateUpdate, PitchOnTableEntriesGivesThePowerOfTwo) {
    const RateCase cases[] = {
        {"0 V", 0.0f, 0x1p-5f},
        {"-5 V", -0.5f, 0x1p-10f},
        {"-10 V", -1.0f, 0x1p-15f},
    };
    for (const RateCase& c : cases) {
        OneSample s(c.pitch);
        EXPECT_EQ(s.player().play.increment, c.increment) << c.what;
        EXPECT_EQ(s.player().play.prevPitch, c.pitch) << c.what;
        // 100 / (rate * 44100), truncated.
        EXPECT_EQ(s.player().play.lengthScale, towardZero(100.0 / (static_cast<double>(c.increment) * 44100.0)))
            << c.what;
    }
}

TEST(RateUpdate, ReverseNegatesTheIncrement) {
    OneSample s(0.0f, directionReverse);
    EXPECT_EQ(s.player().play.increment, -0x1p-5f);
}

TEST(RateUpdate, PitchOutsideTheTableLeavesTheRate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 1.0 gives x = 512; -1 - 1/256 gives x = -1, whose entry would be -1.
    for (float pitch : {1.0f, -1.00390625f, 1e30f, -1e30f, inf, -inf, nan}) {
        OneSample s(pitch);
        EXPECT_EQ(s.player().play.increment, 1.0f) << pitch;
        EXPECT_EQ(s.player().play.lengthScale, 0.0f) << pitch;
        if (std::isnan(pitch)) {
            EXPECT_TRUE(std::isnan(s.player().play.prevPitch));
        } else {
            EXPECT_EQ(s.player().play.prevPitch, pitch);
        }
    }
}

TEST(RateUpdate, PitchJustBelowMinusOneExtrapolatesFromEntryZero) {
    // x = -0.25: entry 0 with fraction -0.25, a rate a little below 2^-15.
    OneSample s(-1.0f - 0x1p-10f);
    EXPECT_LT(s.player().play.increment, 0x1p-15f);
    EXPECT_GT(s.player().play.increment, 0x1p-15f * 0.99f);
}

TEST(RateUpdate, PitchJustBelowOneReachesAlmostThirtyTwo) {
    OneSample s(std::nextafter(1.0f, 0.0f));
    EXPECT_LT(s.player().play.increment, 32.0f);
    EXPECT_GT(s.player().play.increment, 31.99f);
}

TEST(RateUpdate, UnchangedPitchRunsNoUpdate) {
    // prevPitch starts at 0.5, so 5 V leaves the initial increment and scale.
    OneSample s(0.5f);
    EXPECT_EQ(s.player().play.increment, 1.0f);
    EXPECT_EQ(s.player().play.lengthScale, 0.0f);
}

}  // namespace
