// Allocations that fail: the player never crashes and plays silence; and
// steady play allocates nothing. The forms of operator new are replaced here
// so that a test can make the next few nothrow ones fail (the player
// allocates only through them), and so that every allocation can be counted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>

#include "player/pitch_table.h"
#include "tests/player/file_player.h"

namespace {

// Allocations by size: the window halves, the pitch table, the reader.
size_t failingSize = 0;
int passesLeft = 0;    // allocations of that size that still succeed first
int failuresLeft = 0;  // then the ones that fail
bool counting = false;
int allocationsCounted = 0;  // of any form, while counting

bool shouldFail(size_t size) {
    if (counting) ++allocationsCounted;
    if (failuresLeft == 0 || size != failingSize) return false;
    if (passesLeft > 0) {
        --passesLeft;
        return false;
    }
    --failuresLeft;
    return true;
}

}  // namespace

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (shouldFail(size)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    if (shouldFail(size)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void* operator new(size_t size) {
    if (counting) ++allocationsCounted;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
    if (counting) ++allocationsCounted;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

namespace {

struct FailureCase {
    const char* what;
    size_t size;
    int passes;
};

TEST(AllocationFailure, APlayerMissingAnAllocationPlaysSilence) {
    const FailureCase cases[] = {
        {"left window half", sizeof(float) * windowFrames, 0},
        {"right window half", sizeof(float) * windowFrames, 1},
        {"pitch table", sizeof(PitchTable), 0},
    };
    for (const FailureCase& c : cases) {
        failingSize = c.size;
        passesLeft = c.passes;
        failuresLeft = 1;
        FilePlayer fp(counterFile(100), "alloc.wav");
        EXPECT_EQ(failuresLeft, 0) << c.what;  // the allocation was made, and failed
        failuresLeft = 0;
        EXPECT_TRUE(!fp.player().window.allocated() || pitchTable == nullptr) << c.what;
        ASSERT_EQ(fp.player().window.frames(), 100) << c.what;
        fp.gate(1.0f);
        fp.streams().outR.assign(fp.streams().outR.size(), 7.0f);
        fp.host.process(0, 50);
        for (int i = 0; i < 50; ++i) ASSERT_EQ(fp.streams().outR[i], 0.0f) << c.what << " " << i;
        EXPECT_GT(fp.player().play.silentCount, 0) << c.what;
    }
}

TEST(AllocationFailure, AReaderThatCannotBeMadeLeavesNoFile) {
    PlayerHost host;
    host.open();
    host.connectStreams();
    const std::string path = counterFile(100).write("alloc_reader.wav");
    failingSize = sizeof(WaveReader);
    failuresLeft = 1;
    host.loadFile(path);
    failuresLeft = 0;
    EXPECT_EQ(host.player().window.fileReader(), nullptr);
    EXPECT_EQ(host.player().window.frames(), 0);
    host.streams.gate.assign(host.streams.gate.size(), 1.0f);
    host.process(0, 50);
    EXPECT_EQ(host.streams.outL[1], 0.0f);
    host.loadFile(path);  // the next load works again
    EXPECT_EQ(host.player().window.frames(), 100);
}

TEST(AllocationFailure, AMissingTableIsBuiltByTheNextOpen) {
    failingSize = sizeof(PitchTable);
    failuresLeft = 1;
    PlayerHost first;
    first.open();
    failuresLeft = 0;
    EXPECT_EQ(pitchTable, nullptr);
    EXPECT_EQ(instanceCount, 1);
    PlayerHost second;
    second.open();
    ASSERT_NE(pitchTable, nullptr);
    EXPECT_EQ(instanceCount, 2);
}

// Refills of every kind follow each other once play runs: 1024 frames after
// a jump, 1023 with the carry, forward and backward. None of them allocates
// after the first refill of a load.
TEST(SteadyAllocation, NoRefillAfterTheFirstOfALoadAllocates) {
    struct Case {
        const char* what;
        int16_t direction;
        int16_t repeat;
        int16_t useFileLoop;
        float pitch;  // 0.5: increment 1.0; 0.6: 2.0
        // File Pos and Rewind at sample n.
        std::function<float(int32_t n)> filePos;
        std::function<float(int32_t n)> rewind;
    };
    const float oneAndAHalf = static_cast<float>((5.0 + std::log2(1.5)) / 10.0);
    auto none = [](int32_t) { return 0.0f; };
    auto jumps = [](int32_t n) { return n < 5000 ? 0.0f : n < 9000 ? 0.7f : n < 14000 ? 0.2f : 0.9f; };
    auto rewinds = [](int32_t n) { return n % 3001 < 2 ? 1.0f : 0.0f; };
    const Case cases[] = {
        {"forward at 1.0 with File Pos jumps", 0, 1, 0, 0.5f, jumps, none},
        {"forward at 2.0", 0, 1, 0, 0.6f, none, none},
        {"forward at 1.5 with rewinds", 0, 1, 0, oneAndAHalf, none, rewinds},
        {"reverse at 1.0 with File Pos jumps", directionReverse, 1, 0, 0.5f, jumps, none},
        {"reverse at 1.5 with rewinds", directionReverse, 1, 0, oneAndAHalf, none, rewinds},
        {"file loop wraps forward at 1.5", 0, 1, 1, oneAndAHalf, none, none},
        {"file loop wraps in reverse at 2.0", directionReverse, 1, 1, 0.6f, none, none},
        {"one-shot at 1.5 with rewinds", 0, 0, 0, oneAndAHalf, none, rewinds},
    };
    WaveFixture file = counterFile(20000);
    file.hasLoop = true;
    file.loopStart = 1500;
    file.loopEnd = 4700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilePlayer fp(file, "steady_allocation.wav");
        fp.host.choose(pinDirection, c.direction);
        fp.host.choose(pinRepeat, c.repeat);
        fp.host.choose(pinUseFileLoop, c.useFileLoop);
        fp.host.statusEvent(pinGate, statusStreaming);
        fp.gate(1.0f);
        Streams& s = fp.streams();
        s.pitch.assign(s.pitch.size(), c.pitch);
        constexpr int32_t block = 64;
        int32_t sounding = 0;
        for (int32_t done = 0; done < 40000; done += block) {
            for (int32_t i = 0; i < block; ++i) {
                s.filePos[static_cast<size_t>(i)] = c.filePos(done + i);
                s.rewind[static_cast<size_t>(i)] = c.rewind(done + i);
            }
            fp.host.process(0, block);
            counting = true;  // from the block after the first refill on
            for (int32_t i = 0; i < block; ++i) sounding += s.outL[static_cast<size_t>(i)] != 0.0f;
        }
        counting = false;
        EXPECT_EQ(allocationsCounted, 0);
        allocationsCounted = 0;
        EXPECT_GT(sounding, 20000);
    }
}

}  // namespace
