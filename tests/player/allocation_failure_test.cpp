// Allocations that fail: the player never crashes and plays silence. The
// nothrow forms of operator new are replaced here so that a test can make
// the next few of them fail; the player allocates only through them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "player/pitch_table.h"
#include "tests/player/file_player.h"

namespace {

// Allocations by size: the window halves, the pitch table, the reader.
size_t failingSize = 0;
int passesLeft = 0;    // allocations of that size that still succeed first
int failuresLeft = 0;  // then the ones that fail

bool shouldFail(size_t size) {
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
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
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
        EXPECT_TRUE(fp.player().windowLeft == nullptr || pitchTable == nullptr) << c.what;
        ASSERT_EQ(fp.player().frameCount, 100) << c.what;
        fp.gate(1.0f);
        fp.streams().outR.assign(fp.streams().outR.size(), 7.0f);
        fp.host.process(0, 50);
        for (int i = 0; i < 50; ++i) ASSERT_EQ(fp.streams().outR[i], 0.0f) << c.what << " " << i;
        EXPECT_GT(fp.player().silentCount, 0) << c.what;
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
    EXPECT_EQ(host.player().reader, nullptr);
    EXPECT_EQ(host.player().frameCount, 0);
    host.streams.gate.assign(host.streams.gate.size(), 1.0f);
    host.process(0, 50);
    EXPECT_EQ(host.streams.outL[1], 0.0f);
    host.loadFile(path);  // the next load works again
    EXPECT_EQ(host.player().frameCount, 100);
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

}  // namespace
