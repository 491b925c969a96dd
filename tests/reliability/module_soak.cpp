// The soak: renders audio time through Module.sem at full speed, with random
// automation of every input, on a 24-bit stereo file with a loop, Repeat on,
// and checks the output invariant on every block.
//
//   module_soak <module file> <folder for the file> [--audio-seconds N] [--wall-seconds N] [--seed N]
//
// Stops at whichever limit comes first (default: one hour of audio time).
// Prints the audio time rendered; exits 1 when the invariant breaks.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"
#include "tests/reliability/reliability_support.h"

namespace {

constexpr int32_t block = 512;
constexpr float sampleRate = 44100.0f;
// Three seconds at the sample rate: 132300 frames, which leaves room for the loop that ends at
// 100000.
constexpr int32_t fileFrames = 3 * 44100;
// Just above full scale, 1.00006103515625, a value a float holds exactly. Output beyond it on
// either side counts as broken.
constexpr float audioLimit = 1.0f + 1.0f / 16384.0f;

struct Options {
    std::string module;
    std::string folder;
    double audioSeconds = 3600.0;
    // Far beyond any real run, so without the option only the audio time ends the soak.
    double wallSeconds = 1e12;
    uint32_t seed = 1;
};

// Reads the options as pairs of name and value after the two paths; an unknown name fails the
// parse. atof gives 0 for text that is no number, and zero audio seconds render nothing, which
// main reports as a failure.
bool parse(int argc, char** argv, Options& options) {
    if (argc < 3) return false;
    options.module = argv[1];
    options.folder = argv[2];
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--audio-seconds") options.audioSeconds = std::atof(value);
        else if (name == "--wall-seconds") options.wallSeconds = std::atof(value);
        else if (name == "--seed") options.seed = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else return false;
    }
    return true;
}

// A 24-bit stereo file: two detuned sines near full scale, with a loop.
std::string writeSoakFile(const std::string& folder) {
    PcmWave spec;
    spec.bits = 24;
    spec.channels = 2;
    spec.frames = fileFrames;
    spec.sample = [](int32_t frame, int32_t channel) {
        const double phase = frame * (channel == 0 ? 0.0311 : 0.0297);
        // 8388607 is 2^23 - 1, the largest 24-bit sample, so the rounded sine stays in range on
        // both sides. The phase steps come to about 218 Hz on the left and 208 Hz on the right.
        return static_cast<int32_t>(std::lround(8388607.0 * std::sin(phase)));
    };
    spec.hasLoop = true;
    spec.loopStart = 20000;
    spec.loopEnd = 100000;
    const std::string path = folder + "/soak_24bit_stereo.wav";
    writeBytes(path, pcmWaveBytes(spec));
    return path;
}

// One input's automation: holds a value, a ramp or a run of edges for a
// random number of blocks, then picks again.
class Automation {
public:
    // Keeps a reference to the generator, which all automations and main draw from. The order of
    // the draws is therefore part of what a seed reproduces.
    Automation(std::mt19937& rng, float low, float high) : random(rng), lo(low), hi(high) {}

    void fill(float* out) {
        // Starting from 0, the first call picks at once. A pick of 3 then lasts three blocks: the
        // next two calls count down to 2 and 1, and the one after reaches 0 and picks again.
        if (--blocksLeft <= 0) pick();
        for (int32_t k = 0; k < block; ++k) {
            switch (shape) {
            case 0: out[k] = value; break;
            case 1: out[k] = value + slope * static_cast<float>(k); break;
            // The pattern restarts with each block. A period of 600 gives 300 samples of value and
            // then 212 of zero; from a period of 1024 on, the whole block holds value.
            default: out[k] = (k % period) < period / 2 ? value : 0.0f; break;  // edges
            }
        }
        // Carries the ramp on into the next block without a step. At the steepest slope it moves
        // 0.00512 a block, about 1.02 over 200 blocks, so a ramp can leave the range from lo to
        // hi.
        if (shape == 1) value += slope * block;
    }

private:
    float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); }

    void pick() {
        blocksLeft = 1 + static_cast<int32_t>(random() % 200);
        shape = static_cast<int32_t>(random() % 3);
        value = uniform(lo, hi);
        slope = uniform(-1e-5f, 1e-5f);
        period = 2 + static_cast<int32_t>(random() % 4000);
    }

    std::mt19937& random;
    float lo, hi;
    int32_t blocksLeft = 0;
    int32_t shape = 0;
    float value = 0.0f;
    float slope = 0.0f;
    int32_t period = 2;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: module_soak <module file> <folder> [--audio-seconds N] [--wall-seconds N] [--seed N]\n");
        return 2;
    }
    hostsim::ModuleLibrary library;
    if (library.load(options.module) != hostsim::LoadResult::ok) {
        std::fprintf(stderr, "module_soak: cannot load %s: %s\n", options.module.c_str(), library.error().c_str());
        return 2;
    }
    hostsim::HostConfig config;
    config.fileName = writeSoakFile(options.folder);
    config.sampleRate = sampleRate;
    config.blockSize = block;
    config.logCapacity = 0;
    hostsim::HostInstance host(library, config);
    if (host.start() != hostsim::HostResult::ok) {
        std::fprintf(stderr, "module_soak: the module did not start\n");
        return 2;
    }
    host.setChoice(pinRepeat, 1);  // On
    host.sendPinStatus(pinWaveFile, statusOneOff);
    for (int32_t pin : {pinOutputL, pinOutputR, pinFilePosOut, pinPlayLength}) host.captureOutput(pin, 1);

    std::mt19937 random(options.seed);
    // Every audio input.
    const int32_t inputs[] = {pinGate, pinRewind, pinFilePosIn, pinStartAdj, pinEndAdj, pinPitch};
    // In the same order as inputs, since the two are paired by index. The ranges go past the usual
    // ends on purpose: the gate falls below zero, and Start Adj, up to 0.6, can lie above End Adj,
    // down to 0.4.
    Automation automation[] = {{random, -0.2f, 1.0f}, {random, 0.0f, 1.0f}, {random, 0.0f, 1.0f},
                               {random, -0.1f, 0.6f}, {random, 0.4f, 1.1f}, {random, -1.1f, 1.1f}};
    std::vector<std::vector<float>> streams(std::size(inputs), std::vector<float>(block));
    for (size_t i = 0; i < std::size(inputs); ++i) host.setInputStream(inputs[i], streams[i]);
    reliability::streamInputs(host);

    const auto started = std::chrono::steady_clock::now();
    const int64_t samplesWanted = static_cast<int64_t>(options.audioSeconds * sampleRate);
    int64_t samples = 0;
    int64_t choiceChanges = 0;
    int64_t reloads = 0;
    int64_t nonSilentBlocks = 0;
    while (samples < samplesWanted) {
        // Reads the clock only every 256 blocks, about three seconds of audio, so a run can pass
        // the wall limit by the time those blocks take.
        if ((samples / block) % 256 == 0) {
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (wall >= options.wallSeconds) break;
        }
        for (size_t i = 0; i < std::size(inputs); ++i) {
            automation[i].fill(streams[i].data());
            host.setInputStream(inputs[i], streams[i]);
        }
        // Now and then a choice changes (Repeat mostly on), or the file is loaded again.
        if (random() % 64 == 0) {
            // Counts on the five choice pins having consecutive numbers. The new value may equal
            // the old one, so choiceChanges counts the events sent.
            const int32_t pin = pinDirection + static_cast<int32_t>(random() % 5);  // Direction ... Gate Mode
            const int16_t value = pin == pinRepeat ? (random() % 8 == 0 ? 0 : 1) : static_cast<int16_t>(random() % 2);
            host.setChoice(pin, value);
            host.sendPinStatus(pin, statusOneOff);
            ++choiceChanges;
        }
        // One block in 4096 on average, roughly 76 reloads in an hour of audio.
        if (random() % 4096 == 0) {
            host.sendPinStatus(pinWaveFile, statusOneOff);
            ++reloads;
        }
        if (host.processBlock(0, block) != hostsim::HostResult::ok) {
            std::fprintf(stderr, "module_soak: process call refused\n");
            return 1;
        }
        bool sound = false;
        for (int32_t pin : {pinOutputL, pinOutputR}) {
            const float* out = host.buffer(pin);
            for (int32_t k = 0; k < block; ++k) {
                // Written as a negated comparison so that NaN fails too: every comparison with NaN
                // is false, and a plain "greater than" would let it pass.
                if (!(std::fabs(out[k]) <= audioLimit)) {
                    std::fprintf(stderr, "module_soak: pin %d sample %lld = %.9g beyond the decoders' extremes\n",
                                 pin, static_cast<long long>(samples + k), static_cast<double>(out[k]));
                    return 1;
                }
                sound = sound || out[k] != 0.0f;
            }
        }
        const float* filePos = host.buffer(pinFilePosOut);
        for (int32_t k = 0; k < block; ++k) {
            if (!std::isfinite(filePos[k])) {
                std::fprintf(stderr, "module_soak: File Pos output %.9g at sample %lld\n",
                             static_cast<double>(filePos[k]), static_cast<long long>(samples + k));
                return 1;
            }
        }
        nonSilentBlocks += sound ? 1 : 0;
        samples += block;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double audioHours = static_cast<double>(samples) / sampleRate / 3600.0;
    std::printf("module_soak: %.4f hours of audio (%lld samples) in %.1f s, %lld blocks with sound, "
                "%lld choice changes, %lld reloads, %zu idle notices: clean\n",
                audioHours, static_cast<long long>(samples), wall, static_cast<long long>(nonSilentBlocks),
                static_cast<long long>(choiceChanges), static_cast<long long>(reloads), host.idleNotices());
    // Silence would satisfy every check above, so a run without a single sounding block fails.
    if (nonSilentBlocks == 0) {
        std::fprintf(stderr, "module_soak: nothing played\n");
        return 1;
    }
    return 0;
}
