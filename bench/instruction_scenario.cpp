// A fixed playing scenario for counting instructions with callgrind
// (bench/instructions.sh): one voice of Module.sem plays a generated 16-bit
// stereo file for a fixed number of samples. Collection is switched on only
// around the measured blocks, so the setup, the file load and the first
// window fill are not counted. Prints the number of output samples played.
//
//   qx_instruction_scenario <case> <folder for the WAVE file>
//
// Cases: repeat-fwd1-b64, oneshot-rev1-b64, repeat-fwd2-b16, repeat-fwd1-b16,
// oneshot-rev1-b16 (see `scenarios`).
// The output is not compared with anything: valgrind ignores the rounding
// mode the engines set, so the audio under it is not the module's.
#include <cstdio>
#include <cstring>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "bench/engine_voice.h"

namespace {

struct Scenario {
    const char* name;
    bool repeat;
    bool reverse;
    float pitch;
    int32_t blockSize;
};

constexpr Scenario scenarios[] = {
    {"repeat-fwd1-b64", true, false, 0.5f, 64},
    {"oneshot-rev1-b64", false, true, 0.5f, 64},
    {"repeat-fwd2-b16", true, false, 0.6f, 16},
    // Blocks of 16 at increment 1: mostly the fixed cost of a call.
    {"repeat-fwd1-b16", true, false, 0.5f, 16},
    {"oneshot-rev1-b16", false, true, 0.5f, 16},
};

constexpr int64_t fileFrames = 1 << 18;       // about 6 s: the repeat cases wrap
constexpr int64_t measuredSamples = 1 << 20;  // a multiple of every block size

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <case> <folder>\n", argv[0]);
        return 2;
    }
    const Scenario* scenario = nullptr;
    for (const Scenario& s : scenarios) {
        if (std::strcmp(s.name, argv[1]) == 0) scenario = &s;
    }
    if (scenario == nullptr) {
        std::fprintf(stderr, "unknown case %s\n", argv[1]);
        return 2;
    }
    const std::string file = std::string(argv[2]) + "/scenario_s16_stereo.wav";
    if (!qxbench::writeNoiseWave(file, fileFrames, 7)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    hostsim::ModuleLibrary library;
    if (library.load(QX_MODULE_FILE) != hostsim::LoadResult::ok) {
        std::fprintf(stderr, "cannot load %s: %s\n", QX_MODULE_FILE, library.error().c_str());
        return 1;
    }
    qxbench::VoiceSetup setup{file, scenario->blockSize, scenario->repeat, scenario->reverse, scenario->pitch};
    qxbench::EngineVoice voice(library, setup);
    if (!voice.start()) {
        std::fprintf(stderr, "the voice did not start\n");
        return 1;
    }
    const int64_t blocks = measuredSamples / scenario->blockSize;
    CALLGRIND_TOGGLE_COLLECT;
    for (int64_t b = 0; b < blocks; ++b) voice.process();
    CALLGRIND_TOGGLE_COLLECT;
    if (!voice.stillOnChosenEngine()) {
        std::fprintf(stderr, "the engine handed over to processSettling\n");
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(blocks * scenario->blockSize));
    return 0;
}
