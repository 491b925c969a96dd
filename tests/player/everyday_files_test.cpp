// Files and inputs as everyday use meets them, each row a file, the inputs
// held on it and the outcome the player must show.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/player/file_player.h"

namespace {

const float inf = std::numeric_limits<float>::infinity();

// Every frame sounds on both channels.
WaveFixture loudFile(int32_t frames, int32_t sampleRate) {
    WaveFixture f;
    f.frames = frames;
    f.sampleRate = sampleRate;
    f.sample = [](int32_t, int32_t) { return 1000; };
    return f;
}

struct Inputs {
    float pitch = 0.5f;
    float endAdj = 1.0f;
    float filePos = 0.0f;
    float rewind = 0.0f;
};

// What a rendering showed.
struct Outcome {
    int32_t sounding = 0;                // samples with a non-zero Output L
    std::vector<float> filePosOut;       // every File Pos output sample
    std::vector<float> playLengthOut;    // every Play Length output sample
    std::vector<float> playLengthField;  // the playLength field after each call
    std::vector<int32_t> callEnds;       // the number of samples rendered after each call
    int32_t idleNoticeAt = -1;           // samples rendered when the idle notice came
};

struct Row {
    const char* name;
    WaveFixture file;
    float hostRate;
    int16_t repeat;
    int32_t callLength;  // samples per process call
    int32_t samples;
    std::function<Inputs(int32_t n)> inputs;
    std::function<void(const Outcome&)> expect;
    int16_t direction = 0;
};

Outcome render(const Row& row) {
    FilePlayer fp(row.file, std::string("everyday_") + row.name + ".wav", row.hostRate);
    fp.host.choose(pinRepeat, row.repeat);
    fp.host.choose(pinDirection, row.direction);
    fp.host.statusEvent(pinGate, statusStreaming);
    fp.gate(1.0f);
    Streams& s = fp.streams();
    Outcome out;
    for (int32_t done = 0; done < row.samples;) {
        const int32_t count = std::min(row.callLength, row.samples - done);
        for (int32_t i = 0; i < count; ++i) {
            const Inputs in = row.inputs(done + i);
            s.pitch[static_cast<size_t>(i)] = in.pitch;
            s.endAdj[static_cast<size_t>(i)] = in.endAdj;
            s.filePos[static_cast<size_t>(i)] = in.filePos;
            s.rewind[static_cast<size_t>(i)] = in.rewind;
        }
        fp.host.process(0, count);
        for (int32_t i = 0; i < count; ++i) {
            if (s.outL[static_cast<size_t>(i)] != 0.0f) ++out.sounding;
            out.filePosOut.push_back(s.filePosOut[static_cast<size_t>(i)]);
            out.playLengthOut.push_back(s.playLength[static_cast<size_t>(i)]);
        }
        done += count;
        out.playLengthField.push_back(fp.player().range.playLength);
        out.callEnds.push_back(done);
        if (out.idleNoticeAt < 0 && !fp.host.callsWith(hostOpIdle).empty()) out.idleNoticeAt = done;
    }
    return out;
}

Inputs constantPitch(float pitch) { return Inputs{.pitch = pitch}; }

// A 22050 Hz file of 201 frames at the host's 44100 Hz: played forward from
// frame 0 it sounds for frames 0 to 199 (its last frame is never output), two
// output samples per frame at 5 V, and 32 times as long at 0 V.
constexpr int32_t halfRateFrames = 201;
constexpr int32_t soundingAtFiveVolts = 2 * (halfRateFrames - 1);

void lastsThirtyTwoTimesAsLong(const Outcome& o) {
    EXPECT_EQ(o.sounding, 32 * soundingAtFiveVolts);
    // 200 frames at 1/64 of a frame per sample: 12800 samples, 290.2 ms.
    EXPECT_FLOAT_EQ(o.playLengthOut.front(), 200.0f * 64.0f / 44100.0f * 100.0f);
}

void movesAFrameIn64Samples(const Outcome& o) {
    EXPECT_NEAR(o.filePosOut[0], 0.5, 1e-6);
    EXPECT_NEAR(o.filePosOut[640], 110.0 / 200.0, 1e-6);
}

// Every Play Length output sample reads 0 while the field it comes from is
// not a finite number.
void nonFinitePlayLengthReadsZero(const Outcome& o) {
    EXPECT_FALSE(std::isfinite(o.playLengthField.back())) << "the field keeps its value";
    for (size_t n = 0; n < o.playLengthOut.size(); ++n) ASSERT_EQ(o.playLengthOut[n], 0.0f) << "sample " << n;
}

// A mono file of `frames` frames, its data chunk claiming 0x7FFFF000 bytes as
// a WAVE written to a pipe does.
WaveFixture pipedFile(int32_t frames) {
    WaveFixture f = loudFile(frames, 44100);
    f.channels = 1;
    f.claimedExtraFrames = (0x7FFFF000 - 2 * frames) / 2;
    return f;
}

// Played in a loop, the File Pos output climbs from 0 to at most 10 V and
// falls back to the start within 0.2 s.
void wrapsWithinAFifthOfASecond(const Outcome& o) {
    int32_t wrapAt = -1;
    for (size_t n = 0; n < o.filePosOut.size(); ++n) {
        ASSERT_LE(o.filePosOut[n], 1.0f) << "sample " << n;
        if (wrapAt < 0 && n > 0 && o.filePosOut[n] < o.filePosOut[n - 1]) wrapAt = static_cast<int32_t>(n);
    }
    EXPECT_GT(wrapAt, 0);
    EXPECT_LE(wrapAt, 8820);
    EXPECT_GT(o.sounding, 8000);
}

// Reverse, Repeat Off, sent back to the end by a Rewind edge at the first
// sample: the idle notice comes at the same sample as for the same audio with
// a header that gives its true size.
Inputs rewindAtTheStart(int32_t n) { return Inputs{.rewind = n == 0 ? 1.0f : 0.0f}; }

void idleLikeTheHonestFile(const Outcome& o) {
    WaveFixture honest = loudFile(44100, 44100);
    honest.channels = 1;
    const Outcome h =
        render({"piped_reverse_honest", honest, 44100.0f, 0, 1, 47000, rewindAtTheStart, nullptr, directionReverse});
    ASSERT_GT(h.idleNoticeAt, 44100);
    EXPECT_EQ(o.idleNoticeAt, h.idleNoticeAt);
    EXPECT_EQ(o.sounding, h.sounding);
}

void playsNothing(const Outcome& o) {
    EXPECT_EQ(o.sounding, 0);
    for (size_t n = 0; n < o.playLengthOut.size(); ++n) ASSERT_EQ(o.playLengthOut[n], 0.0f) << "sample " << n;
}

const Row rows[] = {
    {"piped_repeat_on", pipedFile(4410), 44100.0f, 1, 64, 8820, [](int32_t) { return Inputs{}; },
     wrapsWithinAFifthOfASecond},
    {"piped_reverse_repeat_off", pipedFile(44100), 44100.0f, 0, 1, 47000, rewindAtTheStart, idleLikeTheHonestFile,
     directionReverse},
    {"sample_rate_zero", loudFile(3000, 0), 44100.0f, 1, 64, 2000, [](int32_t) { return Inputs{}; }, playsNothing},
    {"half_rate_at_five_volts_block_64", loudFile(halfRateFrames, 22050), 44100.0f, 0, 64, 1000,
     [](int32_t) { return constantPitch(0.5f); }, [](const Outcome& o) { EXPECT_EQ(o.sounding, soundingAtFiveVolts); }},
    {"half_rate_at_zero_volts_block_1", loudFile(halfRateFrames, 22050), 44100.0f, 0, 1, 13000,
     [](int32_t) { return constantPitch(0.0f); }, lastsThirtyTwoTimesAsLong},
    {"half_rate_at_zero_volts_block_64", loudFile(halfRateFrames, 22050), 44100.0f, 0, 64, 13000,
     [](int32_t) { return constantPitch(0.0f); }, lastsThirtyTwoTimesAsLong},
    // Repeat On with File Pos at 5 V: the first sample jumps to frame 100 and
    // plays nothing, so the rate stays stale through it; the second sample,
    // the first one played, runs the rate update at 0 V. 640 samples later
    // the position stands at frame 110, not 740.
    {"half_rate_at_zero_volts_after_a_jump_block_1", loudFile(halfRateFrames, 22050), 44100.0f, 1, 1, 700,
     [](int32_t) { return Inputs{.pitch = 0.0f, .filePos = 0.5f}; }, movesAFrameIn64Samples},
    {"half_rate_at_zero_volts_after_a_jump_block_64", loudFile(halfRateFrames, 22050), 44100.0f, 1, 64, 700,
     [](int32_t) { return Inputs{.pitch = 0.0f, .filePos = 0.5f}; }, movesAFrameIn64Samples},
    // A host rate of 0 gives an infinite Play Length factor.
    {"host_rate_zero_one_shot_block_64", loudFile(3000, 44100), 0.0f, 0, 64, 2000,
     [](int32_t) { return Inputs{}; }, nonFinitePlayLengthReadsZero},
    {"host_rate_zero_repeat_block_1", loudFile(3000, 44100), 0.0f, 1, 1, 2000, [](int32_t) { return Inputs{}; },
     nonFinitePlayLengthReadsZero},
    {"host_rate_zero_repeat_block_64", loudFile(3000, 44100), 0.0f, 1, 64, 5000, [](int32_t) { return Inputs{}; },
     nonFinitePlayLengthReadsZero},
    {"end_adj_minus_infinity", loudFile(3000, 44100), 44100.0f, 0, 64, 500,
     [](int32_t) { return Inputs{.endAdj = -inf}; }, nonFinitePlayLengthReadsZero},
    // At -10 V a 22050 Hz file's Play Length factor is near 149; a range of
    // -FLT_MAX frames then overflows, which rounding toward zero stores as
    // -FLT_MAX: a finite value, written as it is.
    {"overflow_rounds_to_the_largest_float", loudFile(3000, 22050), 44100.0f, 0, 64, 640,
     [](int32_t n) { return Inputs{.pitch = -1.0f, .endAdj = n < 100 ? 1.0f : -1e38f}; },
     [](const Outcome& o) {
         EXPECT_EQ(o.playLengthField.back(), -FLT_MAX);
         EXPECT_EQ(o.playLengthOut.back(), -FLT_MAX);
     }},
};

TEST(EverydayFiles, PlayAsTheTableSays) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.expect(render(row));
    }
}

}  // namespace
