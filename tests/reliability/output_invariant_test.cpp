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

// Random host scripts over random files, every input value finite: the driver
// checks the invariant after every process call.
TEST(OutputInvariant, HoldsForRandomFiniteScripts) {
    std::mt19937 random(20261222);
    qxfuzz::DriverLimits limits;
    limits.finiteOnly = true;
    limits.maxSamples = 60000;
    std::filesystem::create_directories(testFile("spare"));
    int64_t samples = 0;
    for (int run = 0; run < 150; ++run) {
        std::vector<uint8_t> bytes(64 + random() % 512);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        bytes[0] &= 0x38;  // a callback and an open at the start
        bytes[1] &= 0xFE;  // a generated file
        const qxfuzz::DriverOutcome outcome = qxfuzz::runModuleInput(
            reliability::moduleLibrary(), testFile("property.wav"), testFile("spare"), bytes, limits);
        ASSERT_TRUE(outcome.held) << "run " << run << ": " << outcome.failure;
        samples += outcome.samplesChecked;
    }
    EXPECT_GT(samples, 100000) << "the scripts should play a good deal of audio";
}

// Full-scale files at the extremes, played through both engines with the
// seam gain and fractional rates: the decoders' extremes bound the outputs.
TEST(OutputInvariant, FullScaleFilesStayWithinTheExtremes) {
    for (int32_t bits : {16, 24}) {
        for (bool repeat : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << "-bit, repeat " << repeat);
            reliability::WaveSpec spec;
            spec.bits = bits;
            spec.frames = 3000;
            const int32_t top = bits == 16 ? 0x7FFF : 0x7FFFFF;
            spec.sample = [top](int32_t frame, int32_t) { return frame % 3 == 0 ? top : -top - 1; };
            const std::string path = testFile("full_scale.wav");
            ASSERT_TRUE(reliability::writeBytes(path, reliability::waveBytes(spec)));
            auto host = playingHost(path, 512, repeat);
            host->setInputConstant(6, 0.4371f);  // a fractional rate
            float largest = 0.0f;
            for (int block = 0; block < 20; ++block) {
                ASSERT_EQ(host->processBlock(0, 512), hostsim::HostResult::ok);
                for (int32_t pin : {12, 13}) {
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
        {"File Pos +inf, one-shot", 3, inf, 0, false},
        {"File Pos -inf, one-shot", 3, -inf, 0, false},
        {"File Pos NaN, one-shot", 3, nan, 0, false},
        {"File Pos +inf, repeat", 3, inf, 0, true},
        {"File Pos NaN, repeat", 3, nan, 0, true},
        {"File Pos -inf, rewind to File Pos", 3, -inf, 1, true},
        {"Start Adj +inf, rewind", 4, inf, 0, false},
        {"Start Adj NaN, rewind", 4, nan, 0, true},
    };
    reliability::WaveSpec spec;
    spec.frames = 2000;
    spec.sample = reliability::loudSample;
    const std::string path = testFile("non_finite.wav");
    ASSERT_TRUE(reliability::writeBytes(path, reliability::waveBytes(spec)));
    for (const NonFiniteCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = playingHost(path, 256, c.repeat);
        host->setChoice(10, c.rewindMode);
        host->sendPinStatus(10, statusOneOff);
        ASSERT_EQ(host->processBlock(0, 256), hostsim::HostResult::ok);
        host->setInputConstant(c.pin, c.value);
        static const std::vector<float> rewindEdge = {1.0f};  // an edge at the next sample, then held
        host->setInputStream(1, rewindEdge);
        for (int block = 0; block < 4; ++block) {
            ASSERT_EQ(host->processBlock(0, 256), hostsim::HostResult::ok);
            const float* filePos = host->buffer(14);
            for (int32_t k = 0; k < 256; ++k) ASSERT_TRUE(std::isfinite(filePos[k])) << "sample " << k;
        }
    }
}

}  // namespace
