// The output invariant: with finite inputs every audio output sample is
// finite and within the decoders' extremes (|x| <= 1 + 2^-14), and the File
// Pos output is finite whatever the inputs.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/module_driver.h"
#include "tests/reliability/reliability_support.h"

namespace {

using reliability::playingHost;
using reliability::testFile;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A random script in the driver's input layout (module_driver.h): a
// generated file of 16 or 24 bits, mono or stereo, with or without a loop,
// loaded and played with the gate high, then random actions that mostly
// change inputs and choices and play blocks at random offsets.
std::vector<uint8_t> randomScript(std::mt19937& random) {
    auto byte = [&random](uint32_t below = 256) { return static_cast<uint8_t>(random() % below); };
    std::vector<uint8_t> out = {0, 0};
    out.push_back(static_cast<uint8_t>(byte(4) | (byte(2) << 2) | (byte(2) << 3) | (byte(2) << 4)));  // shape
    out.push_back(byte(5));                                      // file rate: 44100 ... 8000
    const uint16_t frames = static_cast<uint16_t>(1 + random() % 9000);
    out.push_back(static_cast<uint8_t>(frames));
    out.push_back(static_cast<uint8_t>(frames >> 8));
    for (int loopPoint = 0; loopPoint < 2; ++loopPoint) {
        const uint8_t kind = byte(6);  // none, a frame, the last frame, near the end, negative, any
        const int argumentBytes[] = {0, 2, 0, 1, 2, 4};
        out.push_back(kind);
        for (int i = 0; i < argumentBytes[kind]; ++i) out.push_back(byte());
    }
    for (int i = 0; i < 6; ++i) out.push_back(byte());          // claimed size, pattern, noise seed
    out.push_back(byte(4));                                      // host rate: 44100 ... 22050
    out.push_back(byte());                                       // block size
    out.push_back(byte(4));
    out.push_back(0);                                            // 16 pins
    const uint8_t start[] = {1, 0, 1, 6, 0, 2, 19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};  // load, gate, stream all
    out.insert(out.end(), std::begin(start), std::end(start));
    const uint8_t actions[] = {9, 10, 11, 12, 6, 7, 8, 3, 3, 4, 1, 16, 14};
    for (int n = 0; n < 40; ++n) {
        out.push_back(actions[random() % std::size(actions)]);
        for (int i = 0; i < 10; ++i) out.push_back(byte() < 230 ? byte(12) : byte());  // mostly values near 0 ... 1
    }
    return out;
}

// Random host scripts over random files, every input value finite: the driver
// checks the invariant after every process call.
TEST(OutputInvariant, HoldsForRandomFiniteScripts) {
    std::mt19937 random(20261222);
    qxfuzz::DriverLimits limits;
    limits.finiteOnly = true;
    limits.maxSamples = 60000;
    std::filesystem::create_directories(testFile("spare"));
    int64_t samples = 0;
    int64_t sounding = 0;
    for (int run = 0; run < 150; ++run) {
        const std::vector<uint8_t> script = randomScript(random);
        const qxfuzz::DriverOutcome outcome = qxfuzz::runModuleInput(
            reliability::moduleLibrary(), testFile("property.wav"), testFile("spare"), script, limits);
        ASSERT_TRUE(outcome.held) << "run " << run << ": " << outcome.failure;
        samples += outcome.samplesChecked;
        sounding += outcome.soundingSamples;
    }
    EXPECT_GT(samples, 100000);
    EXPECT_GT(sounding, samples / 20) << "the scripts should play a good deal of audio";
}

// Full-scale files at the extremes, played through both engines with the
// seam gain and fractional rates: the decoders' extremes bound the outputs.
TEST(OutputInvariant, FullScaleFilesStayWithinTheExtremes) {
    for (int32_t bits : {16, 24}) {
        for (bool repeat : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << "-bit, repeat " << repeat);
            PcmWave spec;
            spec.bits = bits;
            spec.frames = 3000;
            const int32_t top = bits == 16 ? 0x7FFF : 0x7FFFFF;
            spec.sample = [top](int32_t frame, int32_t) { return frame % 3 == 0 ? top : -top - 1; };
            const std::string path = testFile("full_scale.wav");
            ASSERT_TRUE(writeBytes(path, pcmWaveBytes(spec)));
            auto host = playingHost(path, 512, repeat);
            host->setInputConstant(pinPitch, 0.4371f);  // a fractional rate
            float largest = 0.0f;
            for (int block = 0; block < 20; ++block) {
                ASSERT_EQ(host->processBlock(0, 512), hostsim::HostResult::ok);
                for (int32_t pin : {pinOutputL, pinOutputR}) {
                    for (int32_t k = 0; k < 512; ++k) largest = std::max(largest, std::fabs(host->buffer(pin)[k]));
                }
            }
            EXPECT_LE(largest, 1.0f + 1.0f / 16384.0f);
            EXPECT_GT(largest, 0.99f) << "the file should have played";
        }
    }
}

struct NonFiniteCase {
    const char* what;
    int32_t pin;
    float value;
    int16_t rewindMode;
    bool repeat;
};

// A File Pos jump, or a Rewind edge to a File Pos or a start that is not a
// finite number, leaves the position nowhere in the file: the audio is silent
// and the File Pos output stays a finite number.
TEST(OutputInvariant, FilePosOutputStaysFiniteForNonFiniteInputs) {
    const NonFiniteCase cases[] = {
        {"File Pos +inf, one-shot", pinFilePosIn, inf, 0, false},
        {"File Pos -inf, one-shot", pinFilePosIn, -inf, 0, false},
        {"File Pos NaN, one-shot", pinFilePosIn, nan, 0, false},
        {"File Pos +inf, repeat", pinFilePosIn, inf, 0, true},
        {"File Pos NaN, repeat", pinFilePosIn, nan, 0, true},
        {"File Pos -inf, rewind to File Pos", pinFilePosIn, -inf, rewindToFilePos, true},
        {"Start Adj +inf, rewind", pinStartAdj, inf, 0, false},
        {"Start Adj NaN, rewind", pinStartAdj, nan, 0, true},
    };
    PcmWave spec;
    spec.frames = 2000;
    spec.sample = reliability::loudSample;
    const std::string path = testFile("non_finite.wav");
    ASSERT_TRUE(writeBytes(path, pcmWaveBytes(spec)));
    for (const NonFiniteCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = playingHost(path, 256, c.repeat);
        host->setChoice(pinRewindMode, c.rewindMode);
        host->sendPinStatus(pinRewindMode, statusOneOff);
        ASSERT_EQ(host->processBlock(0, 256), hostsim::HostResult::ok);
        host->setInputConstant(c.pin, c.value);
        static const std::vector<float> rewindEdge = {1.0f};  // an edge at the next sample, then held
        host->setInputStream(pinRewind, rewindEdge);
        for (int block = 0; block < 4; ++block) {
            ASSERT_EQ(host->processBlock(0, 256), hostsim::HostResult::ok);
            const float* filePos = host->buffer(pinFilePosOut);
            for (int32_t k = 0; k < 256; ++k) ASSERT_TRUE(std::isfinite(filePos[k])) << "sample " << k;
        }
    }
}

// A host sample rate so small that the file's rate ratio is infinite gives an
// infinite increment. With a Direction value that is neither "Fwd" nor "Rev"
// the repeating engine never wraps, and the position runs to minus infinity:
// the outputs there must stay silent, not become NaN.
TEST(OutputInvariant, AudioStaysFiniteWhenThePositionRunsToMinusInfinity) {
    PcmWave spec;
    spec.frames = 3000;
    spec.sample = reliability::loudSample;
    const std::string path = testFile("runaway.wav");
    ASSERT_TRUE(writeBytes(path, pcmWaveBytes(spec)));
    hostsim::HostConfig config;
    config.fileName = path;
    config.blockSize = 64;
    config.sampleRate = std::numeric_limits<float>::denorm_min();
    hostsim::HostInstance host(reliability::moduleLibrary(), config);
    ASSERT_EQ(host.start(), hostsim::HostResult::ok);
    host.setChoice(pinRepeat, 1);  // On
    host.setChoice(pinDirection, directionReverse);
    host.setInputConstant(pinGate, 1.0f);
    host.setInputConstant(pinEndAdj, 1.0f);
    host.setInputConstant(pinPitch, 0.5f);
    host.sendPinStatus(pinWaveFile, statusOneOff);
    reliability::streamInputs(host);
    ASSERT_EQ(host.processBlock(0, 64), hostsim::HostResult::ok);  // the rate update: increment -inf
    host.setChoice(pinDirection, 2);  // neither direction: no wrap from now on
    host.sendPinStatus(pinDirection, statusOneOff);
    for (int block = 0; block < 4; ++block) {
        ASSERT_EQ(host.processBlock(0, 64), hostsim::HostResult::ok);
        for (int32_t pin : {pinOutputL, pinOutputR}) {
            for (int32_t k = 0; k < 64; ++k) {
                ASSERT_TRUE(std::isfinite(host.buffer(pin)[k])) << "pin " << pin << " sample " << k;
            }
        }
    }
}

}  // namespace
