// Hosts that break the rules the module counts on: odd pin counts, status
// events for pins that do not exist, process calls before open, open sent
// twice, destruction without open, no callback, and a file name without a
// terminator. The module must neither crash nor touch what does not exist.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "tests/reliability/reliability_support.h"

namespace {

using hostsim::HostConfig;
using hostsim::HostInstance;
using hostsim::HostResult;
using reliability::moduleLibrary;
using reliability::testFile;

std::string loudFile(const std::string& name, int32_t frames = 3000) {
    PcmWave wave;
    wave.frames = frames;
    wave.sample = reliability::loudSample;
    const std::string path = testFile(name);
    writeBytes(path, pcmWaveBytes(wave));
    return path;
}

bool anyNonZero(HostInstance& host, int32_t pin, int32_t count) {
    const float* out = host.buffer(pin);
    return out != nullptr && std::any_of(out, out + count, [](float x) { return x != 0.0f; });
}

// Every status report the module sent names a pin of its table.
void expectReportsOnlyExistingPins(const HostInstance& host, int32_t pinCount) {
    for (const hostsim::CallRecord& call : host.log().all()) {
        if (call.opcode == hostOpPinStatus) {
            EXPECT_GE(call.index, 0);
            EXPECT_LT(call.index, pinCount) << "a status report for a pin the table does not have";
        }
    }
}

// With fewer than sixteen pins the module has no output to write to; with
// more, the pins beyond its descriptions are never set up. Either way it
// plays what it can and reports only pins that exist.
TEST(HostileHost, PinCountsOtherThanSixteen) {
    const std::string path = loudFile("pins.wav");
    for (int32_t pinCount : {0, 3, 15, 16, 20}) {
        SCOPED_TRACE(testing::Message() << pinCount << " pins");
        HostConfig config;
        config.pinCount = pinCount;
        config.fileName = path;
        config.blockSize = 256;
        HostInstance host(moduleLibrary(), config);
        ASSERT_EQ(host.start(), HostResult::ok);
        host.setInputConstant(pinGate, 1.0f);
        host.setInputConstant(pinEndAdj, 1.0f);
        host.setInputConstant(pinPitch, 0.5f);
        for (int32_t pin = 0; pin < pinCount + 2; ++pin) {
            host.sendPinStatus(pin, pin == pinWaveFile ? statusOneOff : statusStreaming);
        }
        for (int block = 0; block < 8; ++block) ASSERT_EQ(host.processBlock(0, 256), HostResult::ok);
        expectReportsOnlyExistingPins(host, pinCount);
        EXPECT_EQ(anyNonZero(host, pinOutputL, 256), pinCount >= playerPinCount)
            << "only a full table connects the outputs";
    }
}

TEST(HostileHost, StatusEventsForPinsOutsideTheTableAreDropped) {
    auto host = reliability::playingHost(loudFile("outside.wav"), 256);
    ASSERT_EQ(host->processBlock(0, 256), HostResult::ok);
    const ProcessFunction before = host->record()->process;
    host->clearLog();
    for (int32_t pin : {-1, -2, -100, 16, 17, 1000, std::numeric_limits<int32_t>::max(),
                        std::numeric_limits<int32_t>::min()}) {
        for (int32_t status : {0, 1, 2, -7}) host->sendPinStatus(pin, status);
    }
    EXPECT_EQ(host->log().size(), 0u) << "an event for no pin changes nothing and reports nothing";
    EXPECT_EQ(host->record()->process, before);
    ASSERT_EQ(host->processBlock(0, 256), HostResult::ok);
    EXPECT_TRUE(anyNonZero(*host, pinOutputL, 256)) << "play goes on";
}

TEST(HostileHost, ProcessAndEventsBeforeOpen) {
    HostConfig config;
    config.fileName = loudFile("before_open.wav");
    config.blockSize = 128;
    HostInstance host(moduleLibrary(), config);
    ASSERT_EQ(host.make(), HostResult::ok);
    ASSERT_EQ(host.fetchDescriptions(), HostResult::ok);
    ASSERT_EQ(host.connectPins(), HostResult::ok);
    host.setInputConstant(pinGate, 1.0f);
    // No table yet: dropped.
    for (int32_t pin = 0; pin < playerPinCount; ++pin) host.sendPinStatus(pin, statusStreaming);
    for (int call = 0; call < 3; ++call) ASSERT_EQ(host.processBlock(0, 128), HostResult::ok);
    EXPECT_FALSE(anyNonZero(host, pinOutputL, 128));
    EXPECT_EQ(host.log().size(), 0u);
    // Opened late, it works as usual.
    ASSERT_EQ(host.open(), HostResult::ok);
    host.setInputConstant(pinEndAdj, 1.0f);
    host.setInputConstant(pinPitch, 0.5f);
    host.sendPinStatus(pinWaveFile, statusOneOff);
    reliability::streamInputs(host);
    ASSERT_EQ(host.processBlock(0, 128), HostResult::ok);
    EXPECT_TRUE(anyNonZero(host, pinOutputL, 128));
}

TEST(HostileHost, SecondOpenChangesNothing) {
    auto host = reliability::playingHost(loudFile("twice.wav"), 256);
    ASSERT_EQ(host->processBlock(0, 256), HostResult::ok);
    const ProcessFunction before = host->record()->process;
    const float lastSample = host->buffer(pinOutputL)[255];
    host->clearLog();
    ASSERT_EQ(host->open(), HostResult::ok);
    EXPECT_EQ(host->log().size(), 0u) << "no pin count asked again, no process change";
    EXPECT_EQ(host->record()->process, before);
    ASSERT_EQ(host->processBlock(0, 256), HostResult::ok);
    EXPECT_NE(host->buffer(pinOutputL)[0], 0.0f) << "play goes on where it stood";
    EXPECT_NE(host->buffer(pinOutputL)[0], lastSample);
}

TEST(HostileHost, DestroyWithoutOpen) {
    for (bool callback : {true, false}) {
        HostConfig config;
        config.withCallback = callback;
        HostInstance host(moduleLibrary(), config);
        ASSERT_EQ(host.make(), HostResult::ok);
        EXPECT_EQ(host.destroy(), 1);
        EXPECT_FALSE(host.alive());
    }
}

// Without a callback there is no pin count, so no table: events are dropped,
// the streams are never connected, and nothing is written.
TEST(HostileHost, NullCallback) {
    HostConfig config;
    config.withCallback = false;
    config.fileName = loudFile("no_callback.wav");
    config.blockSize = 128;
    HostInstance host(moduleLibrary(), config);
    ASSERT_EQ(host.start(), HostResult::ok);
    host.setInputConstant(pinGate, 1.0f);
    for (int32_t pin = 0; pin < playerPinCount; ++pin) {
        host.sendPinStatus(pin, pin == pinWaveFile ? statusOneOff : statusStreaming);
    }
    for (int call = 0; call < 4; ++call) ASSERT_EQ(host.processBlock(0, 128), HostResult::ok);
    EXPECT_FALSE(anyNonZero(host, pinOutputL, 128));
    EXPECT_EQ(host.destroy(), 1);
}

// A host that fills all 300 bytes of the name without a terminator: the
// module ends the name at its last byte, so it reads nothing beyond the
// buffer and opens the name's first 299 bytes.
TEST(HostileHost, FileNameFillingTheWholeBuffer) {
    HostConfig config;
    config.fileNameMode = hostsim::FileNameMode::unterminated;
    config.fileName = "not-a-file";
    config.blockSize = 128;
    HostInstance host(moduleLibrary(), config);
    ASSERT_EQ(host.start(), HostResult::ok);
    host.setInputConstant(pinGate, 1.0f);
    host.sendPinStatus(pinWaveFile, statusOneOff);
    ASSERT_EQ(host.processBlock(0, 128), HostResult::ok);
    EXPECT_FALSE(anyNonZero(host, pinOutputL, 128)) << "no such file: silence";

#if !defined(_WIN32)
    // A real file whose path is exactly 299 bytes long, named with one byte
    // more: the extra byte is where the module puts its terminator.
    std::string dir = reliability::testFolder() + "/";
    while (dir.size() < 299 - 40) dir += std::string(20, 'd') + "/";
    std::filesystem::create_directories(dir);
    std::string path = dir + "long";
    path += std::string(299 - path.size() - 4, 'n') + ".wav";
    ASSERT_EQ(path.size(), 299u);
    PcmWave wave;
    wave.frames = 1000;
    wave.sample = reliability::loudSample;
    ASSERT_TRUE(writeBytes(path, pcmWaveBytes(wave)));

    HostConfig longName;
    longName.fileNameMode = hostsim::FileNameMode::unterminated;
    longName.fileName = path + "X";
    longName.blockSize = 128;
    HostInstance player(moduleLibrary(), longName);
    ASSERT_EQ(player.start(), HostResult::ok);
    player.setInputConstant(pinGate, 1.0f);
    player.setInputConstant(pinEndAdj, 1.0f);
    player.setInputConstant(pinPitch, 0.5f);
    player.sendPinStatus(pinWaveFile, statusOneOff);
    reliability::streamInputs(player);
    ASSERT_EQ(player.processBlock(0, 128), HostResult::ok);
    EXPECT_TRUE(anyNonZero(player, pinOutputL, 128)) << "the first 299 bytes name the file";
#endif
}

// Names that do not name a readable WAVE file, loaded one after another
// between good loads: each leaves the player silent without blocking, and
// the next good load plays.
TEST(HostileHost, FileNamesThatAreNotWaveFiles) {
    const std::string good = loudFile("good.wav");
    std::vector<std::string> names = {"", testFile("missing.wav"), reliability::testFolder(), good + "/inside"};
#if !defined(_WIN32)
    const std::string fifo = testFile("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    names.push_back(fifo);          // opening it for reading must not wait for a writer
    names.push_back("/dev/zero");   // endless, and not a regular file
#endif
    auto host = reliability::playingHost(good, 256);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        host->config().fileName = name;
        host->sendPinStatus(pinWaveFile, statusOneOff);
        for (int block = 0; block < 3; ++block) ASSERT_EQ(host->processBlock(0, 256), HostResult::ok);
        EXPECT_FALSE(anyNonZero(*host, pinOutputL, 256));
        host->config().fileName = good;
        host->sendPinStatus(pinWaveFile, statusOneOff);
        ASSERT_EQ(host->processBlock(0, 256), HostResult::ok);
        EXPECT_TRUE(anyNonZero(*host, pinOutputL, 256));
    }
}

}  // namespace
