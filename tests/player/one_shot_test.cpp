// processOneShot on a counter file of 1025 frames (lastFrame 1024, so Start
// Adj and End Adj in steps of 1/1024 land on whole frames and the File Pos
// output is the position / 1024 exactly).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/player/file_player.h"
#include "tests/player/test_numbers.h"

namespace {

constexpr int32_t noFrame = -1;

struct OneShot {
    OneShot() : fp(counterFile(1025), "one_shot.wav") { fp.player().choices.repeat = 0; }
    Streams& s() { return fp.streams(); }
    SamplePlayer& p() { return fp.player(); }
    void run(int32_t count) { fp.host.process(0, count); }
    // The frame each output sample holds (noFrame for silence), judged from
    // the right channel too so that no two frames look alike.
    std::vector<int32_t> framesPlayed(int32_t count) {
        std::vector<int32_t> frames;
        for (int32_t k = 0; k < count; ++k) frames.push_back(frameAt(k));
        return frames;
    }
    // Feeds `input` into the start of `stream`, runs that many samples and
    // returns the frames they played.
    std::vector<int32_t> play(std::vector<float>& stream, const std::vector<float>& input) {
        std::copy(input.begin(), input.end(), stream.begin());
        const int32_t count = static_cast<int32_t>(input.size());
        run(count);
        return framesPlayed(count);
    }
    int32_t frameAt(int32_t k) {
        if (s().outL[k] == 0.0f && s().outR[k] == 0.0f) return noFrame;
        for (int32_t f = 1; f < 1025; ++f) {
            if (s().outL[k] == decoded16(counterSample(f, 0)) && s().outR[k] == decoded16(counterSample(f, 1)))
                return f;
        }
        return -2;  // not a frame of the file
    }
    FilePlayer fp;
};

std::vector<int32_t> range(int32_t first, int32_t last) {
    std::vector<int32_t> out;
    for (int32_t f = first; first <= last ? f <= last : f >= last; f += first <= last ? 1 : -1) out.push_back(f);
    return out;
}

std::vector<int32_t> concat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int32_t> silence(int32_t n) { return std::vector<int32_t>(static_cast<size_t>(n), noFrame); }

TEST(OneShot, ForwardPlaysUpToEndPosInclusiveThenStops) {
    OneShot o;
    o.fp.gate(1.0f);
    o.s().endAdj.assign(o.s().endAdj.size(), 0.125f);  // endPos 128
    o.run(200);
    // Frame 0 is silent by its value; 1 ... 128 play, then nothing.
    EXPECT_EQ(o.framesPlayed(200), concat(concat(silence(1), range(1, 128)), silence(71)));
    EXPECT_FALSE(o.p().play.playing);
    EXPECT_EQ(o.p().play.position, 129.0);
    for (int32_t k = 0; k <= 128; ++k) ASSERT_EQ(o.s().filePosOut[k], (k + 1) / 1024.0f) << k;
    EXPECT_EQ(o.s().filePosOut[199], 129 / 1024.0f);
    // Play Length: 128 frames at 44100 Hz, in hundredths of a second.
    const float length = towardZero(128 * 100.0 / 44100.0);
    EXPECT_EQ(o.s().playLength[0], length);
    EXPECT_EQ(o.s().playLength[199], length);
}

TEST(OneShot, ReversePlaysFromEndPosDownToStartPosInclusive) {
    OneShot o;
    o.fp.host.choose(pinDirection, directionReverse);
    o.fp.gate(1.0f);
    o.s().startAdj.assign(o.s().startAdj.size(), 0.0625f);  // startPos 64
    o.s().endAdj.assign(o.s().endAdj.size(), 0.125f);      // endPos 128
    o.s().rewind[0] = 1.0f;  // the edge and the rising gate in one sample
    o.run(70);
    EXPECT_EQ(o.framesPlayed(70), concat(range(128, 64), silence(5)));
    EXPECT_EQ(o.p().play.increment, -1.0f);
    EXPECT_EQ(o.p().play.position, 63.0);
}

// An input fed sample by sample under one of its mode choices, and the frame
// each output sample must hold.
struct InputCase {
    const char* what;
    int16_t mode;
    std::vector<float> input;
    std::vector<int32_t> frames;
};

TEST(OneShot, GateModes) {
    const InputCase cases[] = {
        {"off/on pauses and resumes in place", 0, {1, 1, 0, 0, 1, 1}, {1, 2, noFrame, noFrame, 3, 4}},
        {"negative gate counts as on", 0, {-1, -0.5f, 0, 2}, {1, 2, noFrame, 3}},
        {"trigger keeps playing after the gate falls", 1, {1, 0, 0, 0, 0}, {1, 2, 3, 4, 5}},
        {"trigger needs a rise from exactly 0", 1, {0, 0.5f, 0.7f, 0}, {noFrame, 1, 2, 3}},
    };
    for (const InputCase& c : cases) {
        OneShot o;
        o.fp.host.choose(pinGateMode, c.mode);
        o.p().play.position = 1.0;  // frame 0 is zero: start where frames show
        EXPECT_EQ(o.play(o.s().gate, c.input), c.frames) << c.what;
    }
}

TEST(OneShot, RewindEdgesMoveThePositionOnce) {
    // startPos 64; the File Pos input stands at 0.25 (frame 256) from the start.
    const InputCase cases[] = {
        {"full: to startPos, held high moves once", 0, {0, 0, 1, 1, 1, 0, -0.2f, 0.3f},
         {noFrame, noFrame, 64, 65, 66, 67, 64, 65}},
        {"0.3 to 0.5 is no edge", 0, {0, 0.3f, 0.5f, 0, 0}, {noFrame, 64, 65, 66, 67}},
        {"file pos: to File Pos x lastFrame", 1, {0, 0, 0, 0, 1, 0}, {noFrame, 256, 257, 258, 256, 257}},
    };
    for (const InputCase& c : cases) {
        OneShot o;
        o.fp.host.choose(pinRewindMode, c.mode);
        o.fp.gate(1.0f);
        o.s().startAdj.assign(o.s().startAdj.size(), 0.0625f);
        if (c.mode == rewindToFilePos) o.s().filePos.assign(o.s().filePos.size(), 0.25f);
        o.p().play.position = 1.0;
        EXPECT_EQ(o.play(o.s().rewind, c.input), c.frames) << c.what;
    }
}

TEST(OneShot, AFilePosChangeJumpsSilentlyAndStopsPlay) {
    for (int16_t gateMode : {0, 1}) {
        OneShot o;
        o.fp.host.choose(pinGateMode, gateMode);
        o.p().play.position = 1.0;
        o.fp.gate(1.0f);
        for (size_t k = 3; k < 8; ++k) o.s().filePos[k] = 0.5f;  // frame 512
        o.run(8);
        const std::vector<int32_t> expected =
            gateMode == 0 ? std::vector<int32_t>{1, 2, 3, noFrame, 512, 513, 514, 515}
                          : std::vector<int32_t>{1, 2, 3, noFrame, noFrame, noFrame, noFrame, noFrame};
        EXPECT_EQ(o.framesPlayed(8), expected) << "gate mode " << gateMode;
        EXPECT_EQ(o.s().filePosOut[3], 0.5f);  // the position follows at once
    }
}

// Once forward play has met the end of the data, the one-shot engine's File
// Pos jump counts the frames the file has left (frameCount - 1), the repeat
// engine's the frames the load found (lastFrame).
TEST(OneShot, AFilePosJumpAfterTheEndOfTheDataCountsTheFramesLeft) {
    OneShot o;
    o.fp.gate(1.0f);
    o.run(1100);  // frames 0 ... 1023 play; the refill at frame 1024 finds no data
    ASSERT_EQ(o.p().window.frames(), 1024);
    ASSERT_EQ(o.p().file.lastFrame, 1024.0f);
    std::fill(o.s().filePos.begin(), o.s().filePos.end(), 1.0f);
    o.run(1);
    EXPECT_EQ(o.p().play.position, 1023.0);

    o.p().choices.repeat = 1;
    o.fp.host.statusEvent(pinGate, statusStreaming);
    ASSERT_EQ(o.fp.host.record()->process, &processRepeat);
    std::fill(o.s().filePos.begin(), o.s().filePos.end(), 0.5f);
    o.run(1);
    std::fill(o.s().filePos.begin(), o.s().filePos.end(), 1.0f);
    o.run(1);
    EXPECT_EQ(o.p().play.position, 1024.0);
}

TEST(OneShot, AFilePosChangingEverySampleKeepsTheOutputSilent) {
    OneShot o;
    o.fp.gate(1.0f);
    for (int32_t k = 0; k < 20; ++k) o.s().filePos[k] = (k + 1) / 1024.0f;
    o.run(20);
    EXPECT_EQ(o.framesPlayed(20), silence(20));
    for (int32_t k = 0; k < 20; ++k) ASSERT_EQ(o.s().filePosOut[k], (k + 1) / 1024.0f) << k;
}

struct RangeCase {
    const char* what;
    float startAdj;
    float endAdj;
    float startPos;
    float endPos;
    bool plays;
};

TEST(OneShot, RangeClamps) {
    const RangeCase cases[] = {
        {"start below 0", -0.5f, 1.0f, 0.0f, 1024.0f, true},
        {"start beyond the file", 1.5f, 1.0f, 1536.0f, 1024.0f, false},
        {"end beyond the file", 0.0f, 1.5f, 0.0f, 1024.0f, true},
        {"end below 0", 0.0f, -0.125f, 0.0f, -128.0f, false},
        {"end below start", 0.25f, 0.125f, 256.0f, 128.0f, false},
    };
    for (const RangeCase& c : cases) {
        OneShot o;
        o.fp.gate(1.0f);
        o.p().play.position = 1.0;
        o.p().play.lengthScale = 1.0f;
        o.s().startAdj[0] = c.startAdj;
        o.s().endAdj[0] = c.endAdj;
        o.run(1);
        EXPECT_EQ(o.p().range.startPos, c.startPos) << c.what;
        EXPECT_EQ(o.p().range.endPos, c.endPos) << c.what;
        EXPECT_EQ(o.frameAt(0), c.plays ? 1 : noFrame) << c.what;
        if (c.endPos < c.startPos) {
            EXPECT_LT(o.s().playLength[0], 0.0f) << c.what;
        }
    }
}

TEST(OneShot, APitchChangeWhileSilentTakesEffectAtTheFirstPlayedSample) {
    OneShot o;
    o.s().pitch.assign(o.s().pitch.size(), -0.5f);  // -5 V: 2^-10
    o.run(10);
    EXPECT_EQ(o.p().play.increment, 1.0f);
    o.fp.gate(1.0f);
    o.run(1);
    EXPECT_EQ(o.p().play.increment, 0x1p-10f);
    EXPECT_EQ(o.p().play.position, 0x1p-10);
}

TEST(OneShot, TheStartOffsetIsHonouredForEveryStream) {
    OneShot o;
    o.p().play.position = 1.0;
    for (size_t k = 0; k < 16; ++k) {
        o.s().outL[k] = 7.0f;
        o.s().filePosOut[k] = 7.0f;
        o.s().playLength[k] = 7.0f;
    }
    for (size_t k = 5; k < 15; ++k) o.s().gate[k] = 1.0f;
    o.fp.host.process(5, 10);
    for (int32_t k = 0; k < 5; ++k) {
        ASSERT_EQ(o.s().outL[k], 7.0f) << k;
        ASSERT_EQ(o.s().filePosOut[k], 7.0f) << k;
    }
    for (int32_t k = 5; k < 15; ++k) ASSERT_EQ(o.frameAt(k), k - 4) << k;
    EXPECT_EQ(o.s().outL[15], 7.0f);
    EXPECT_EQ(o.s().playLength[15], 7.0f);
}

struct FullScaleCase {
    int32_t sample;
    uint32_t bits;
};

TEST(OneShot, FullScaleSamplesPlayRoundedTowardZero) {
    // 32766 * (1/32766 as float) is 1 - 2^-28 exactly, which rounds to 1.0 to
    // nearest but to 0x3F7FFFFF toward zero; 32767 likewise just above 1.
    const FullScaleCase cases[] = {
        {32766, 0x3F7FFFFF},
        {32767, bitsOf(towardZero(32767.0 * WaveReader::factor16))},
        {-32766, 0xBF7FFFFF},
    };
    for (const FullScaleCase& c : cases) {
        WaveFixture f;
        f.frames = 4;
        f.sample = [&c](int32_t, int32_t) { return c.sample; };
        FilePlayer fp(f, "full_scale.wav");
        fp.player().choices.repeat = 0;
        fp.gate(1.0f);
        fp.host.process(0, 2);
        EXPECT_EQ(bitsOf(fp.streams().outL[0]), c.bits) << c.sample;
        EXPECT_EQ(bitsOf(fp.streams().outR[1]), c.bits) << c.sample;
    }
}

}  // namespace
