// Steady play: the engines run stretches of a block whose inputs repeat the
// previous sample's bits in a tight loop, and every other sample through
// their full steps. Both ways must give the same bits. Each scenario is
// rendered twice in calls of varied lengths and start offsets: once as given,
// and once with the Gate and Rewind samples wobbling: on every odd sample a
// non-zero value is halved and a zero takes the other sign. That changes
// nothing the engines do (-0.0 equals 0.0, an edge needs a zero before it, and
// any non-zero Gate is on), but no two neighbouring samples repeat their
// bits, so the second rendering takes the full steps for every sample.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "player/steady_play.h"
#include "tests/player/file_player.h"
#include "tests/player/test_numbers.h"

namespace {

struct Inputs {
    float gate = 1.0f, rewind = 0.0f, filePos = 0.0f, startAdj = 0.0f, endAdj = 1.0f, pitch = 0.5f;
};

struct Scenario {
    const char* name;
    WaveFixture file;
    int32_t samples;
    std::function<void(PlayerHost&)> setUp;
    std::function<Inputs(int32_t n)> inputs;
    // Called before each call, with the number of the call's first sample,
    // for choices changed while playing.
    std::function<void(PlayerHost&, int32_t n)> between = nullptr;
};

struct Rendered {
    std::vector<uint32_t> outL, outR, filePos, playLength;
    int32_t sounding = 0;
};

// Call lengths and start offsets cycled through during a rendering.
constexpr int32_t callLengths[] = {64, 1, 17, 1024, 5, 300, 2, 640};
constexpr int32_t callOffsets[] = {0, 3, 100, 0, 7};

// Every odd sample: a non-zero value halved, a zero of the other sign.
float wobbled(float value, int32_t n) {
    if (n % 2 == 0) return value;
    return value != 0.0f ? value * 0.5f : -value;
}

Rendered render(const Scenario& sc, bool wobble) {
    FilePlayer fp(sc.file, std::string("steady_") + sc.name + ".wav");
    if (sc.setUp) sc.setUp(fp.host);
    fp.host.statusEvent(pinGate, statusStreaming);
    Streams& s = fp.streams();
    Rendered r;
    int32_t call = 0;
    for (int32_t done = 0; done < sc.samples; ++call) {
        if (sc.between) sc.between(fp.host, done);
        const int32_t offset = callOffsets[call % std::size(callOffsets)];
        const int32_t count = std::min(callLengths[call % std::size(callLengths)], sc.samples - done);
        for (int32_t i = 0; i < count; ++i) {
            const auto k = static_cast<size_t>(offset + i);
            const int32_t n = done + i;
            Inputs in = sc.inputs(n);
            if (wobble) {
                in.gate = wobbled(in.gate, n);
                in.rewind = wobbled(in.rewind, n);
            }
            s.gate[k] = in.gate;
            s.rewind[k] = in.rewind;
            s.filePos[k] = in.filePos;
            s.startAdj[k] = in.startAdj;
            s.endAdj[k] = in.endAdj;
            s.pitch[k] = in.pitch;
        }
        fp.host.process(offset, count);
        for (int32_t i = 0; i < count; ++i) {
            const auto k = static_cast<size_t>(offset + i);
            if (s.outL[k] != 0.0f) ++r.sounding;
            r.outL.push_back(bitsOf(s.outL[k]));
            r.outR.push_back(bitsOf(s.outR[k]));
            r.filePos.push_back(bitsOf(s.filePosOut[k]));
            r.playLength.push_back(bitsOf(s.playLength[k]));
        }
        done += count;
    }
    return r;
}

// Full-range noise, different on every frame and channel.
int32_t noise16(int32_t frame, int32_t channel) {
    const uint32_t x = static_cast<uint32_t>(frame) * 2654435761u + static_cast<uint32_t>(channel) * 40503u;
    return static_cast<int32_t>((x >> 16) & 0xFFFF) - 0x8000;
}

WaveFixture noiseFile(int32_t frames, int32_t loopStart = 0, int32_t loopEnd = 0) {
    WaveFixture f;
    f.frames = frames;
    f.sample = noise16;
    f.hasLoop = loopEnd > 0;
    f.loopStart = loopStart;
    f.loopEnd = loopEnd;
    return f;
}

void oneShot(PlayerHost& h) { h.choose(pinRepeat, 0); }

const float nan = std::numeric_limits<float>::quiet_NaN();

const Scenario scenarios[] = {
    // One-shot: refills, the end of the range on a whole frame, the end of the data.
    {"one_shot_forward_to_the_end", counterFile(5000), 6000, oneShot, [](int32_t) { return Inputs{}; }},
    {"one_shot_forward_end_on_a_frame", counterFile(2001), 2500, oneShot,
     [](int32_t) { return Inputs{.endAdj = 0.5f}; }},
    {"one_shot_fractional_rate_to_the_range_end", counterFile(2001), 4000, oneShot,
     [](int32_t) { return Inputs{.endAdj = 0.5f, .pitch = 0.437f}; }},
    {"one_shot_reverse_range_rewinds", noiseFile(7000), 9000,
     [](PlayerHost& h) {
         oneShot(h);
         h.choose(pinDirection, directionReverse);
     },
     [](int32_t n) {
         return Inputs{.rewind = n % 3000 == 3 ? 1.0f : 0.0f, .startAdj = 0.1f, .endAdj = 0.9f, .pitch = 0.6f};
     }},
    {"one_shot_fast_and_slow", noiseFile(20000), 6000, oneShot,
     [](int32_t n) { return Inputs{.pitch = n < 2000 ? 0.9f : n < 4000 ? 0.137f : 0.5f}; }},
    {"one_shot_file_pos_steps_and_gate", noiseFile(9000), 8000, oneShot,
     [](int32_t n) {
         return Inputs{.gate = (n / 700) % 3 == 2 ? 0.0f : 1.0f, .filePos = n < 2500 ? 0.0f : n < 5000 ? 0.4f : 0.8f};
     }},
    {"one_shot_trigger_pulses", noiseFile(9000), 8000,
     [](PlayerHost& h) {
         oneShot(h);
         h.choose(pinGateMode, 1);
     },
     [](int32_t n) { return Inputs{.gate = n % 2000 < 5 ? 1.0f : -0.0f, .rewind = n % 2000 == 0 ? 1.0f : 0.0f}; }},
    {"one_shot_rewind_held_high", noiseFile(9000), 8000, oneShot,
     [](int32_t n) { return Inputs{.rewind = (n / 1500) % 2 == 1 ? 0.6f : 0.0f, .startAdj = 0.05f}; }},
    {"one_shot_gate_mode_turns_off_on_with_the_gate_low", noiseFile(9000), 6000,
     [](PlayerHost& h) {
         oneShot(h);
         h.choose(pinGateMode, 1);
     },
     [](int32_t n) { return Inputs{.gate = n < 10 ? 1.0f : 0.0f}; },
     [](PlayerHost& h, int32_t n) {
         if (n >= 3000) h.choose(pinGateMode, gateOffOn);
     }},
    {"one_shot_trigger_stopped_by_a_file_pos_jump", noiseFile(9000), 5000,
     [](PlayerHost& h) {
         oneShot(h);
         h.choose(pinGateMode, 1);
     },
     // The jump lands inside the window that serves the frames around 2000.
     [](int32_t n) { return Inputs{.gate = n < 5 ? 1.0f : 0.0f, .filePos = n < 2000 ? 0.0f : 0.2256f}; }},
    {"one_shot_odd_pitches", noiseFile(9000), 6000, oneShot,
     [](int32_t n) { return Inputs{.pitch = n < 1500 ? nan : n < 3000 ? 1.0f : n < 4500 ? -1.001f : 0.55f}; }},
    // Repeat: wraps in both directions, seams, the file loop, File Pos targets.
    {"repeat_range_forward", noiseFile(9000), 12000, nullptr,
     [](int32_t) { return Inputs{.startAdj = 0.2f, .endAdj = 0.7f}; }},
    {"repeat_range_reverse_fractional", noiseFile(9000), 12000,
     [](PlayerHost& h) { h.choose(pinDirection, directionReverse); },
     [](int32_t) { return Inputs{.startAdj = 0.3f, .endAdj = 0.75f, .pitch = 0.537f}; }},
    {"repeat_file_loop_forward", noiseFile(6000, 1500, 4200), 16000,
     [](PlayerHost& h) { h.choose(pinUseFileLoop, 1); }, [](int32_t) { return Inputs{.pitch = 0.52f}; }},
    {"repeat_file_loop_reverse", noiseFile(6000, 1500, 4200), 16000,
     [](PlayerHost& h) {
         h.choose(pinUseFileLoop, 1);
         h.choose(pinDirection, directionReverse);
     },
     [](int32_t) { return Inputs{.pitch = 0.47f}; }},
    {"repeat_file_pos_wrap_target", noiseFile(9000), 12000,
     [](PlayerHost& h) { h.choose(pinRewindMode, rewindToFilePos); },
     [](int32_t n) { return Inputs{.filePos = n < 6000 ? 0.3f : 0.9f, .startAdj = 0.1f, .endAdj = 0.6f}; }},
    {"repeat_direction_flips_while_playing", noiseFile(9000), 12000, nullptr,
     [](int32_t) { return Inputs{.pitch = 0.58f}; },
     [](PlayerHost& h, int32_t n) {
         h.choose(pinDirection, n >= 2000 && n < 7000 ? directionReverse : 0);
     }},
    {"repeat_off_on_gate_and_short_loop", noiseFile(3000), 9000, nullptr,
     [](int32_t n) { return Inputs{.gate = (n / 500) % 4 == 3 ? 0.0f : 0.9f, .startAdj = 0.45f, .endAdj = 0.5f}; }},
    {"repeat_truncated_file", [] {
         WaveFixture f = noiseFile(3000);
         f.claimedExtraFrames = 2000;
         return f;
     }(), 9000, nullptr, [](int32_t) { return Inputs{}; }},
};

TEST(SteadyPlay, GivesTheBitsOfTheFullSteps) {
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        const Rendered steady = render(sc, false);
        const Rendered full = render(sc, true);
        ASSERT_EQ(steady.outL.size(), full.outL.size());
        EXPECT_GT(steady.sounding, 0);
        for (size_t n = 0; n < steady.outL.size(); ++n) {
            ASSERT_EQ(steady.outL[n], full.outL[n]) << "Output L, sample " << n;
            ASSERT_EQ(steady.outR[n], full.outR[n]) << "Output R, sample " << n;
            ASSERT_EQ(steady.filePos[n], full.filePos[n]) << "File Pos, sample " << n;
            ASSERT_EQ(steady.playLength[n], full.playLength[n]) << "Play Length, sample " << n;
        }
    }
}

uint64_t bitsOfDouble(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Where engine::advancesExactly holds, the positions of a run are the same
// added one step at a time (the full steps) and four steps at a time from
// the four before (the steady run), up to eight steps past the span, under
// the engines' rounding and under the default one.
void expectGroupedAdvancesMatchTheChain(double position, double step, engine::PositionSpan span) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << "position " << position << ", step " << step << ", span ["
                                    << span.lo << ", " << span.hi << ")");
    std::vector<double> chain{position};
    int32_t beyond = 0;
    while (beyond < 8) {
        chain.push_back(chain.back() + step);
        if (!(chain.back() >= span.lo && chain.back() < span.hi)) ++beyond;
    }
    const double fourSteps = 4.0 * step;
    for (size_t k = 4; k < chain.size(); ++k) {
        ASSERT_EQ(bitsOfDouble(chain[k - 4] + fourSteps), bitsOfDouble(chain[k])) << "step " << k;
        ASSERT_EQ(bitsOfDouble(position + static_cast<double>(k) * step), bitsOfDouble(chain[k])) << "step " << k;
    }
}

TEST(SteadyPlay, ExactAdvancesGiveTheBitsOfOneAdditionAtATime) {
    // The chain rounds at once: the sum needs more than 53 bits.
    EXPECT_FALSE(engine::advancesExactly(0x1p30 + 0x1p-22, 1.0 + 0x1p-23, {0.0, 0x1p31}));
    EXPECT_FALSE(engine::advancesExactly(0x1.fffffffffffffp20, 1.0, {0.0, 0x1p22}));
    EXPECT_FALSE(engine::advancesExactly(1000.0, 1.5, {0.0, HUGE_VAL}));
    // A position from a float, a step from a float: exact far into a long file.
    EXPECT_TRUE(engine::advancesExactly(1234.5f, 1.0884354f, {1000.0, 0x1p26}));
    EXPECT_TRUE(engine::advancesExactly(5000.0, -1.0, {0.0, 5001.0}));
    EXPECT_TRUE(engine::advancesExactly(0.0, 0.0, {0.0, 1024.0}));

    std::mt19937_64 random(20261224);
    int32_t exact = 0, trials = 0;
    for (const int rounding : {FE_TOWARDZERO, FE_TONEAREST}) {
        ASSERT_EQ(std::fesetround(rounding), 0);
        for (int i = 0; i < 20000; ++i, ++trials) {
            // A position of up to 53 bits whose lowest bit lies near the
            // largest one the test allows, a float step of either sign, and a
            // span of up to 2000 steps ahead of the position.
            const int lowBit = static_cast<int>(random() % 48) - 40;
            const int bits = 1 + static_cast<int>(random() % 53);
            const uint64_t significand = (random() >> (64 - bits)) | (uint64_t{1} << (bits - 1));
            const double position = std::ldexp(static_cast<double>(significand), lowBit);
            const float stepMagnitude =
                std::ldexp(static_cast<float>(random() % (1u << 24)) + 0x1p24f, static_cast<int>(random() % 8) - 27);
            const double step = random() % 2 ? stepMagnitude : -stepMagnitude;
            const double reach = static_cast<double>(1 + random() % 2000) * stepMagnitude;
            const engine::PositionSpan span = step > 0 ? engine::PositionSpan{position, position + reach}
                                                       : engine::PositionSpan{position - reach, std::nextafter(position, HUGE_VAL)};
            if (!engine::advancesExactly(position, step, span)) continue;
            ++exact;
            expectGroupedAdvancesMatchTheChain(position, step, span);
            if (HasFatalFailure()) break;
        }
    }
    std::fesetround(FE_TONEAREST);
    // Most of the random cases lie on either side of the bound.
    EXPECT_GT(exact, trials / 5);
    EXPECT_LT(exact, trials * 4 / 5);
}

}  // namespace
