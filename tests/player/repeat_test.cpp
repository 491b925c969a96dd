// processRepeat: wraps forward and in reverse, over the play range or the
// file's loop, the File Pos wrap target, and the level dip near seams. On a
// file of 1025 frames the File Pos output times 1024 is the position after
// each sample, so the positions show where play went.
#include <gtest/gtest.h>

#include <vector>

#include "tests/player/file_player.h"
#include "tests/player/test_numbers.h"

namespace {

struct Repeat {
    explicit Repeat(WaveFixture file = counterFile(1025), const char* name = "repeat.wav") : fp(file, name) {
        fp.gate(1.0f);
    }
    Streams& s() { return fp.streams(); }
    SamplePlayer& p() { return fp.player(); }
    void range(float startAdj, float endAdj) {
        s().startAdj.assign(s().startAdj.size(), startAdj);
        s().endAdj.assign(s().endAdj.size(), endAdj);
    }
    // The position after each of `count` samples.
    std::vector<double> positions(int32_t count) {
        processRepeat(fp.host.record()->module, 0, count);
        std::vector<double> out;
        for (int32_t k = 0; k < count; ++k) out.push_back(s().filePosOut[k] * 1024.0);
        return out;
    }
    FilePlayer fp;
};

std::vector<double> steps(double from, int32_t count, double step = 1.0) {
    std::vector<double> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(from + i * step);
    return out;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RepeatEngine, ForwardRepeatsStartPosUpToButNotIncludingEndPos) {
    Repeat r;
    r.range(0.0625f, 0.125f);  // 64 ... 128
    // 0 ... 127 once, then the frame at 128 is not played: back to 64.
    EXPECT_EQ(r.positions(200), concat(concat(steps(1, 128), steps(65, 64)), steps(65, 8)));
}

TEST(RepeatEngine, ReverseRepeatsEndPosDownToButNotIncludingStartPos) {
    Repeat r;
    r.fp.host.choose(pinDirection, directionReverse);
    r.range(0.0625f, 0.125f);
    r.s().rewind[0] = 1.0f;  // to endPos
    EXPECT_EQ(r.positions(130), concat(concat(steps(127, 64, -1), steps(127, 64, -1)), steps(127, 2, -1)));
}

TEST(RepeatEngine, UseFileLoopPlaysTheLeadInOnceThenTheLoop) {
    WaveFixture f = counterFile(1025);
    f.hasLoop = true;
    f.loopStart = 100;
    f.loopEnd = 200;
    Repeat r(f, "repeat_loop.wav");
    r.fp.host.choose(pinUseFileLoop, 1);
    EXPECT_EQ(r.positions(300), concat(concat(steps(1, 200), steps(101, 100)), {}));
}

TEST(RepeatEngine, ReverseWithTheFileLoopStartsAtItsEndAfterALoad) {
    WaveFixture f = counterFile(1025);
    f.hasLoop = true;
    f.loopStart = 100;
    f.loopEnd = 200;
    Repeat r(f, "repeat_loop_reverse.wav");
    r.fp.host.choose(pinUseFileLoop, 1);
    r.fp.host.choose(pinDirection, directionReverse);
    // Position 0.0 lies at or below the loop start: the first sample wraps to
    // 200; then 200 down to 101, and the frame at 100 is not played.
    EXPECT_EQ(r.positions(250), concat(concat(steps(199, 100, -1), steps(199, 100, -1)), steps(199, 50, -1)));
}

TEST(RepeatEngine, FilePosRewindModeWrapsToTheFilePosPoint) {
    Repeat r;
    r.fp.host.choose(pinRewindMode, rewindToFilePos);
    r.range(0.0f, 0.125f);
    r.s().filePos.assign(r.s().filePos.size(), 0.0625f);  // frame 64, jumped to at the first sample
    const std::vector<double> got = r.positions(130);
    EXPECT_EQ(got, concat(concat(concat({64.0}, steps(65, 64)), steps(65, 64)), {65.0}));
}

TEST(RepeatEngine, AWrapTargetAtOrBeyondTheBoundRepeatsOneFrame) {
    Repeat r;
    r.fp.host.choose(pinRewindMode, rewindToFilePos);
    r.range(0.0f, 0.125f);
    r.s().filePos.assign(r.s().filePos.size(), 0.25f);  // frame 256, beyond endPos
    EXPECT_EQ(r.positions(5), concat({256.0}, std::vector<double>(4, 257.0)));
}

TEST(RepeatEngine, AnEmptyLoopWrapsOnEverySample) {
    Repeat fwd;
    fwd.range(0.125f, 0.0625f);  // wrapEnd 64 below wrapStart 128
    fwd.p().play.position = 100.0;
    EXPECT_EQ(fwd.positions(4), std::vector<double>(4, 129.0));

    Repeat rev;
    rev.fp.host.choose(pinDirection, directionReverse);
    rev.range(0.125f, 0.0625f);
    EXPECT_EQ(rev.positions(4), std::vector<double>(4, 63.0));
}

TEST(RepeatEngine, AFilePosChangeWhilePlayingSilencesOneSampleInBothGateModes) {
    for (int16_t gateMode : {0, 1}) {
        Repeat r;
        r.fp.host.choose(pinGateMode, gateMode);
        for (size_t k = 3; k < 8; ++k) r.s().filePos[k] = 0.5f;
        EXPECT_EQ(r.positions(8), concat(steps(1, 3), {512.0, 513.0, 514.0, 515.0, 516.0})) << gateMode;
        EXPECT_EQ(r.s().outL[3], 0.0f);
        EXPECT_NE(r.s().outR[4], 0.0f);  // frame 512 is (0, 1)
        EXPECT_TRUE(r.p().play.playing);
    }
}

// Seam gain on a 6000-frame file with its loop at 2058 ... 4878: frame 2058
// holds (10, 4), frame 4628 (20, 9), frame 3058 (498, 5), frame 1558 (22, 3).
struct SeamCase {
    const char* what;
    int32_t sample;  // the sample (and, on the first pass, the frame) checked
    int32_t frame;
    double gain;     // worked out below; each product with the frame is exact
};

TEST(RepeatEngine, TheLevelDipsNearTheSeams) {
    // 250 * 0.00025 and 500 * 0.00025 truncate to 0.0625 and 0.125 exactly
    // (the double 0.00025 lies above 1/4000 by less than a unit in the last
    // place of either product), so the gains are 0.8125 and 0.875 exactly.
    const SeamCase cases[] = {
        {"at wrapStart right after the wrap", 4878, 2058, 0.75},
        {"250 before wrapEnd", 4628, 4628, 0.8125},
        {"exactly 1000 after wrapStart", 3058, 3058, 1.0},
        {"500 before wrapStart on the lead-in", 1558, 1558, 0.875},
        {"500 from frame 0", 500, 500, 0.875},
    };
    WaveFixture f = counterFile(6000);
    f.hasLoop = true;
    f.loopStart = 2058;
    f.loopEnd = 4878;
    Repeat r(f, "repeat_seams.wav");
    r.fp.host.choose(pinUseFileLoop, 1);
    std::vector<float> left, right;
    for (int32_t done = 0; done < 5000; done += 1000) {
        processRepeat(r.fp.host.record()->module, 0, 1000);
        left.insert(left.end(), r.s().outL.begin(), r.s().outL.begin() + 1000);
        right.insert(right.end(), r.s().outR.begin(), r.s().outR.begin() + 1000);
    }
    for (const SeamCase& c : cases) {
        const double l = decoded16(counterSample(c.frame, 0));
        const double rr = decoded16(counterSample(c.frame, 1));
        EXPECT_EQ(left[c.sample], towardZero(c.gain * l)) << c.what;
        EXPECT_EQ(right[c.sample], towardZero(c.gain * rr)) << c.what;
    }
}

TEST(RepeatEngine, NearFrameZeroTheDistanceFromZeroDecides) {
    // The loop ends 50 frames after frame 250, but frame 0 is nearer than 1000
    // and decides: 0.8125 again.
    WaveFixture f = counterFile(1025);
    f.hasLoop = true;
    f.loopStart = 10;
    f.loopEnd = 300;
    Repeat r(f, "repeat_near_zero.wav");
    r.fp.host.choose(pinUseFileLoop, 1);
    processRepeat(r.fp.host.record()->module, 0, 260);
    EXPECT_EQ(r.s().outL[250], towardZero(0.8125 * decoded16(250)));
}

}  // namespace
