// The sample window: served positions, forward and backward refills with and
// without carry, positions outside the file and the end of the data. The
// window is driven directly here, each read naming the direction of its
// refill, and every frame of the counter files is told apart by its value.
#include <gtest/gtest.h>

#include <limits>

#include "player/sample_window.h"
#include "tests/player/file_player.h"
#include "tests/wave/faulty_source.h"

namespace {

using Read = SampleWindow::Read;
using Refill = SampleWindow::Refill;

struct Frame {
    float left;
    float right;
};

Frame frameValue(int32_t frame) {
    return {decoded16(counterSample(frame, 0)), decoded16(counterSample(frame, 1))};
}

// A window over a counter file, loaded the way the player loads one.
struct Window {
    explicit Window(int32_t frames, Refill direction = Refill::forward) : refill(direction) {
        window.allocate();
        load(counterFile(frames).write("window.wav"));
    }
    void load(const std::string& path) {
        window.closeFile();
        window.reset();
        WaveReader* reader = window.newReader();
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->openFile(path.c_str()), waveOpenOk);
        window.setFrameCount(reader->countFrames());
    }
    // Before the first read: the same bytes from `source` from now on.
    void readThrough(FaultySource& source) {
        WaveReader* reader = window.newReader();
        ASSERT_EQ(reader->openSource(source.source()), waveOpenOk);
        ASSERT_EQ(reader->countFrames(), window.frames());
    }
    Frame read(double position) {
        Frame out{-7.0f, -7.0f};
        last = window.read(position, refill, &out.left, &out.right);
        return out;
    }
    void expectFrame(double position, int32_t frame) {
        const Frame out = read(position);
        const Frame want = frameValue(frame);
        EXPECT_EQ(last, Read::frame) << "position " << position;
        EXPECT_EQ(out.left, want.left) << "position " << position;
        EXPECT_EQ(out.right, want.right) << "position " << position;
    }
    int32_t first() const { return window.served().first; }
    int32_t end() const { return window.served().end; }
    float left(int32_t entry) const { return window.leftEntries()[entry]; }
    float right(int32_t entry) const { return window.rightEntries()[entry]; }

    SampleWindow window;
    Refill refill;
    Read last = Read::silent;
    using Span = SampleWindow::Span;
};

TEST(SampleWindow, ForwardRefillServesUpToWindowEndThenCarries) {
    Window w(5000);
    w.expectFrame(100.0, 100);
    EXPECT_EQ(w.first(), 100);
    EXPECT_EQ(w.end(), 1123);
    w.expectFrame(1122.0, 1122);
    const Frame half = w.read(1122.5);  // frames 1122 and 1123: left 98 and 99
    EXPECT_EQ(half.left, static_cast<float>(98.5 * WaveReader::factor16));
    EXPECT_EQ(w.first(), 100);  // served without a refill
    w.expectFrame(1123.0, 1123);        // exactly windowEnd: refills with the carry
    EXPECT_EQ(w.first(), 1123);
    EXPECT_EQ(w.end(), 2146);
}

TEST(SampleWindow, ForwardCarryKeepsTheFrameAtWindowEnd) {
    Window w(5000);
    w.expectFrame(0.0, 0);
    ASSERT_EQ(w.end(), 1023);
    w.expectFrame(1023.0, 1023);
    EXPECT_EQ(w.first(), 1023);
    EXPECT_EQ(w.end(), 2046);
    w.expectFrame(2045.0, 2045);  // the last position served
    for (int32_t frame = 1023; frame < 2046; ++frame) {
        ASSERT_EQ(w.left(frame - 1023), frameValue(frame).left) << frame;
        ASSERT_EQ(w.right(frame - 1023), frameValue(frame).right) << frame;
    }
}

TEST(SampleWindow, AJumpBeyondTheWindowReadsFromItsOwnFrame) {
    Window w(5000);
    w.expectFrame(0.0, 0);
    w.expectFrame(1500.25 - 0.25, 1500);
    EXPECT_EQ(w.first(), 1500);
    EXPECT_EQ(w.end(), 2523);
}

TEST(SampleWindow, BackwardRefillAndCarry) {
    Window w(6000, Refill::backward);
    w.expectFrame(5000.0, 5000);
    EXPECT_EQ(w.first(), 3978);
    EXPECT_EQ(w.end(), 5001);
    EXPECT_EQ(w.left(1022), frameValue(5000).left);
    EXPECT_EQ(w.left(1023), frameValue(5001).left);
    w.expectFrame(3978.0, 3978);  // still served
    EXPECT_EQ(w.first(), 3978);

    w.expectFrame(3977.0, 3977);  // carry: frame 3978 moves to entry 1023
    EXPECT_EQ(w.first(), 2955);
    EXPECT_EQ(w.end(), 3978);
    EXPECT_EQ(w.left(1022), frameValue(3977).left);
    EXPECT_EQ(w.left(1023), frameValue(3978).left);
    EXPECT_EQ(w.right(1023), frameValue(3978).right);
    EXPECT_EQ(w.left(0), frameValue(2955).left);
}

TEST(SampleWindow, BackwardRefillNearTheStartBeginsAtFrameZero) {
    Window w(6000, Refill::backward);
    w.expectFrame(300.0, 300);
    EXPECT_EQ(w.first(), 0);
    EXPECT_EQ(w.end(), 301);
    const Frame half = w.read(300.5);  // entries 300 and 301
    EXPECT_EQ(half.left, static_cast<float>(300.5 * WaveReader::factor16));
    EXPECT_EQ(w.first(), 0);

    Window z(6000, Refill::backward);
    z.expectFrame(0.0, 0);
    EXPECT_EQ(z.first(), 0);
    EXPECT_EQ(z.end(), 1);
}

TEST(SampleWindow, AForwardCarryAfterAShortBackwardWindowTakesTheFrameAtWindowEnd) {
    Window w(6000, Refill::backward);
    w.expectFrame(300.0, 300);  // window 0 ... 301: entry 1023 holds no frame of it
    w.refill = Refill::forward;
    w.expectFrame(301.0, 301);  // carry of entry 301, the frame at windowEnd
    EXPECT_EQ(w.first(), 301);
    EXPECT_EQ(w.end(), 1324);
    w.expectFrame(302.0, 302);
}

TEST(SampleWindow, PositionsOutsideTheFileAreSilentWithoutARefill) {
    for (double position : {-0.5, -1e9, 100.0, 100.5, 1e12, std::numeric_limits<double>::quiet_NaN()}) {
        Window w(100);
        const Frame out = w.read(position);
        EXPECT_EQ(out.left, 0.0f) << position;
        EXPECT_EQ(out.right, 0.0f) << position;
        EXPECT_EQ(w.last, Read::silent) << position;
        EXPECT_EQ(w.end(), 0) << position;
        EXPECT_EQ(w.window.frames(), 100) << position;
    }
}

TEST(SampleWindow, TheFirstFrameOfANewFileIsItsOwn) {
    Window w(3000);
    w.expectFrame(1022.0, 1022);  // the entries now hold frames 1022 to 2045
    ASSERT_NE(w.left(1023), 0.0f);
    // Right after a load the window holds nothing of the new file, so nothing
    // of the first file is carried into it.
    WaveFixture other = counterFile(10);
    other.sample = [](int32_t frame, int32_t) { return 200 + frame; };
    w.load(other.write("window_third.wav"));
    w.refill = Refill::forward;
    const Frame out = w.read(0.0);
    EXPECT_EQ(out.left, decoded16(200));
    EXPECT_EQ(out.right, decoded16(200));
}

TEST(SampleWindow, FramesTheFileDoesNotHaveReadAsSilence) {
    Window w(3000);
    w.expectFrame(1000.0, 1000);  // fills entries with frames 1000 to 2023
    w.load(counterFile(10).write("window_short.wav"));
    w.refill = Refill::backward;
    // Backward at the last frame: the frame after it does not exist.
    const Frame out = w.read(9.5);
    EXPECT_EQ(out.left, static_cast<float>(9 * 0.5 * WaveReader::factor16));
    EXPECT_EQ(out.right, 0.0f);
    for (int32_t i = 10; i < windowFrames; ++i) ASSERT_EQ(w.left(i), 0.0f) << i;
}

TEST(SampleWindow, ForwardToTheLastFrameEndsTheData) {
    Window w(10);
    for (int32_t frame = 0; frame < 9; ++frame) w.expectFrame(frame, frame);
    EXPECT_EQ(w.end(), 9);
    const Frame out = w.read(9.0);  // carry refill: nothing after frame 9
    EXPECT_EQ(out.left, 0.0f);
    EXPECT_EQ(out.right, 0.0f);
    EXPECT_EQ(w.last, Read::endOfData);
    EXPECT_EQ(w.window.frames(), 9);
    EXPECT_EQ(w.first(), 0);
    EXPECT_EQ(w.end(), 0);
    EXPECT_EQ(w.read(9.5).left, 0.0f);  // at or beyond the new frame count: silent
    EXPECT_EQ(w.last, Read::silent);
    w.expectFrame(8.0, 8);  // below it the file still plays
}

struct ShrunkCase {
    const char* what;
    Refill refill;
    double before;       // a position read before the cut; below 0: none
    int32_t framesLeft;  // the frames of the 3000 the file holds after the cut
    double position;
    Read read;
    int32_t frame;  // the frame the outputs hold; below 0: silence
};

// A file cut short after its load: the first refill that reads into the cut
// lowers the frame count to the frames the file holds now, wherever it
// reads, and serves the position's frame while the file still has it.
TEST(SampleWindow, AFileCutAfterItsLoadHoldsWhatIsLeft) {
    const ShrunkCase cases[] = {
        {"forward from frame 0", Refill::forward, -1.0, 50, 0.0, Read::frameOfShrunkFile, 0},
        {"forward from frame 1", Refill::forward, -1.0, 50, 1.0, Read::frameOfShrunkFile, 1},
        {"forward beyond the real end", Refill::forward, -1.0, 50, 120.0, Read::beyondShrunkFile, -1},
        {"forward, the carried frame the last one left", Refill::forward, 0.0, 1024, 1023.0, Read::frameOfShrunkFile,
         1023},
        {"backward across the real end", Refill::backward, -1.0, 50, 60.0, Read::beyondShrunkFile, -1},
        {"backward below it", Refill::backward, -1.0, 50, 40.0, Read::frameOfShrunkFile, 40},
    };
    for (const ShrunkCase& c : cases) {
        SCOPED_TRACE(c.what);
        Window w(3000, c.refill);
        if (c.before >= 0.0) w.read(c.before);
        counterFile(c.framesLeft).write("window.wav");
        const Frame out = w.read(c.position);
        EXPECT_EQ(w.last, c.read);
        EXPECT_EQ(w.window.frames(), c.framesLeft);
        const Frame want = c.frame < 0 ? Frame{0.0f, 0.0f} : frameValue(c.frame);
        EXPECT_EQ(out.left, want.left);
        EXPECT_EQ(out.right, want.right);
    }
}

// A read the file fails: the refill serves silence for the frames it should
// have delivered and keeps the frame count; the refill at the window's end
// reads the file again, the frame at that end included.
TEST(SampleWindow, AFailedReadServesSilenceUntilTheNextRefill) {
    const struct {
        Refill refill;
        double failing;  // the position whose refill fails
        Window::Span silent;
        double after;  // the first position past the silent window
    } cases[] = {
        {Refill::forward, 0.0, {0, 1023}, 1023.0},
        {Refill::backward, 2000.0, {978, 2001}, 977.0},
    };
    for (const auto& c : cases) {
        Window w(3000, c.refill);
        FaultySource source(pcmWaveBytes(counterFile(3000)));
        w.readThrough(source);
        source.failAt = pcmWaveDataStart + static_cast<int64_t>(c.failing) * 4;
        source.failuresLeft = 1;
        EXPECT_EQ(w.read(c.failing).left, 0.0f);
        EXPECT_EQ(w.last, Read::frame);
        EXPECT_EQ(w.first(), c.silent.first);
        EXPECT_EQ(w.end(), c.silent.end);
        EXPECT_EQ(w.window.frames(), 3000);
        for (int32_t frame = c.silent.first; frame < c.silent.end; frame += 97) EXPECT_EQ(w.read(frame).left, 0.0f);
        EXPECT_EQ(source.failed, 1);
        w.expectFrame(c.after, static_cast<int32_t>(c.after));
        EXPECT_EQ(source.failed, 1);
    }
}

TEST(SampleWindow, ADataChunkClaimingMoreThanTheFileHoldsCountsWhatItHolds) {
    WaveFixture f = counterFile(50);
    f.claimedExtraFrames = 100;
    FilePlayer fp(f, "claiming.wav");
    EXPECT_EQ(fp.player().window.frames(), 50);
}

TEST(SampleWindow, AOneFrameFileEndsAtFrameOne) {
    Window w(2);
    w.expectFrame(0.0, 0);
    EXPECT_EQ(w.end(), 1);
    w.read(1.0);  // carry refill past the last frame
    EXPECT_EQ(w.last, Read::endOfData);
    EXPECT_EQ(w.window.frames(), 1);
}

TEST(SampleWindow, NothingIsReadWithoutARefillDirectionOrArrays) {
    Window never(100, Refill::never);
    EXPECT_EQ(never.read(5.0).left, 0.0f);
    EXPECT_EQ(never.last, Read::silent);
    EXPECT_EQ(never.end(), 0);

    SampleWindow unallocated;
    WaveReader* reader = unallocated.newReader();
    ASSERT_EQ(reader->openFile(counterFile(100).write("window_unallocated.wav").c_str()), waveOpenOk);
    unallocated.setFrameCount(reader->countFrames());
    float left = -7.0f, right = -7.0f;
    EXPECT_EQ(unallocated.read(5.0, Refill::forward, &left, &right), Read::silent);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
}

// The player's side of a read: silentCount counts the samples without a
// frame, and posScale follows a frame count the end of the data lowered
// (1 / (frames - 1), 0 below two frames).
TEST(PlayerRead, CountsSilenceAndFollowsTheEndOfTheData) {
    const struct {
        int32_t frames;
        float posScale;
    } cases[] = {{10, 0.125f}, {2, 0.0f}};
    for (const auto& c : cases) {
        FilePlayer fp(counterFile(c.frames), "player_read.wav");
        SamplePlayer& p = fp.player();
        Frame out{};
        for (int32_t frame = 0; frame < c.frames - 1; ++frame) p.readInterpolated(frame, &out.left, &out.right);
        p.play.silentCount = 5;
        p.readInterpolated(c.frames - 1, &out.left, &out.right);  // the end of the data
        EXPECT_EQ(p.window.frames(), c.frames - 1);
        EXPECT_EQ(p.file.posScale, c.posScale);
        EXPECT_EQ(p.play.silentCount, 5) << "the end of the data is not counted";
        p.readInterpolated(c.frames - 0.5, &out.left, &out.right);
        EXPECT_EQ(p.play.silentCount, 6);
        p.readInterpolated(0.0, &out.left, &out.right);
        EXPECT_EQ(p.play.silentCount, 0);
    }
}

}  // namespace
