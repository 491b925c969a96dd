// The playback engines measured against the floor, side by side in one run.
//
//   engine/<engine>/<case>/<block>   processRepeat or processOneShot through the
//                                    record's process entry of Module.sem, on
//                                    host-owned buffers, playing a 60 s 16-bit
//                                    stereo file from the page cache
//   floor/<case>/<block>             the simplest in-memory player: preloaded
//                                    float arrays, a double position, linear
//                                    interpolation into two output buffers
//   fpswitch/<engine>/<case>/<block>/on|off
//                                    blocks of 16 and 64 with Module.sem and with
//                                    Module-noswitch.sem, whose engines keep the
//                                    host's floating-point state (benchmarks only)
//   voices/256x64                    256 instances, each playing its own file,
//                                    all processed in turn per block of 64
//   load/<size>                      file name event (openFile + countFrames)
//                                    and the first block, 1 MB and 1.5 GB sparse
//
// Cases: fwd1 is Pitch 5 V (increment 1.0), fwd2 is 6 V (about 2.0), rev1 is
// 5 V in reverse. Unless the command line says otherwise, every benchmark
// runs five times, in random order among the others. The summary at the end
// prints, from the medians of those runs, ns per output sample, voices per
// core at 44.1 kHz and engine / floor for every case, with each figure's
// spread; the cost of the floating-point switch, the per-instance memory and
// the load cost.
//
// Before the benchmarks, the allocation check: 256 voices, each on its own
// file, play a mix of increments (1.0, 2.0, 1.5, 0.5), directions, File Pos
// jumps, rewinds and file-loop wraps after their load and first refill; any
// operator new call in that play, or in a benchmark's timed loop, fails the
// run (exit status 3) after the summary.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/counting_allocator.h"
#include "bench/engine_voice.h"
#include "player/sample_player.h"

namespace {

using qxbench::EngineVoice;
using qxbench::VoiceSetup;

constexpr double hostRate = 44100.0;
constexpr int64_t longFileFrames = 60 * 44100;
constexpr int64_t voiceFileFrames = 4 * 44100;
constexpr int32_t voiceCount = 256;
constexpr int32_t voiceBlock = 64;
constexpr int32_t blockSizes[] = {16, 64, 1024};
constexpr int32_t switchBlockSizes[] = {16, 64};
constexpr int defaultRepetitions = 5;

// A folder of this process's own, so that two runs at once (on two cores)
// do not rewrite each other's files; removed at the end.
const std::string folder = "/tmp/qx_engine_bench_" + std::to_string(getpid());
const std::string longFile = folder + "/long_s16_stereo.wav";
const std::string smallLoadFile = folder + "/load_1MB.wav";
const std::string hugeLoadFile = folder + "/load_1500MB_sparse.wav";
std::string voiceFile(int32_t i) { return folder + "/voice_" + std::to_string(i) + ".wav"; }

hostsim::ModuleLibrary moduleLibrary;    // Module.sem
hostsim::ModuleLibrary noSwitchLibrary;  // Module-noswitch.sem
int64_t benchmarksThatAllocated = 0;     // timed loops with an operator new call

struct PlayCase {
    const char* name;
    float pitch;
    double increment;  // the floor's
    bool reverse;
};
constexpr PlayCase playCases[] = {
    {"fwd1", 0.5f, 1.0, false},
    {"fwd2", 0.6f, 2.0, false},
    {"rev1", 0.5f, 1.0, true},
};

struct EngineKind {
    const char* name;
    bool repeat;
};
constexpr EngineKind engineKinds[] = {{"repeat", true}, {"oneshot", false}};

// Per-sample counters: "time/sample" reads in seconds (5.2n is 5.2 ns) and
// "voices" is the number of such voices one core keeps up with at 44.1 kHz.
void setSampleCounters(benchmark::State& state, int64_t samples) {
    state.counters["time/sample"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = benchmark::Counter(static_cast<double>(samples) / hostRate, benchmark::Counter::kIsRate);
}

// --- The engines --------------------------------------------------------------

void playEngine(benchmark::State& state, const hostsim::ModuleLibrary* library, VoiceSetup setup) {
    EngineVoice voice(*library, setup);
    if (!voice.start()) {
        state.SkipWithError("the voice did not start");
        return;
    }
    for (int i = 0; i < 64; ++i) voice.process();
    if (!voice.heardSound()) {
        state.SkipWithError("the voice plays silence");
        return;
    }
    const int64_t allocationsBefore = qxbench::allocationCounts().allocations;
    for (auto _ : state) {
        voice.process();
        benchmark::ClobberMemory();
    }
    const int64_t allocations = qxbench::allocationCounts().allocations - allocationsBefore;
    if (allocations > 0) ++benchmarksThatAllocated;
    if (!voice.stillOnChosenEngine()) state.SkipWithError("the engine handed over to processSettling");
    setSampleCounters(state, static_cast<int64_t>(state.iterations()) * setup.blockSize);
    state.counters["allocs"] = static_cast<double>(allocations);
}

// --- The floor ----------------------------------------------------------------

std::vector<float> floorLeft, floorRight;

struct FloorPlayer {
    const float* left;
    const float* right;
    double position;
    double increment;
};

__attribute__((noinline)) void floorBlock(FloorPlayer& p, float* outL, float* outR, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = static_cast<int32_t>(p.position);
        const double f = p.position - j;
        outL[i] = static_cast<float>(p.left[j] + (p.left[j + 1] - p.left[j]) * f);
        outR[i] = static_cast<float>(p.right[j] + (p.right[j + 1] - p.right[j]) * f);
        p.position += p.increment;
    }
}

void playFloor(benchmark::State& state, PlayCase play, int32_t block) {
    const double frames = static_cast<double>(floorLeft.size());
    const double last = frames - 1.0;
    FloorPlayer p{floorLeft.data(), floorRight.data(), play.reverse ? last - 1.0 : 0.0,
                  play.reverse ? -play.increment : play.increment};
    std::vector<float> outL(static_cast<size_t>(block)), outR(static_cast<size_t>(block));
    for (auto _ : state) {
        floorBlock(p, outL.data(), outR.data(), block);
        benchmark::ClobberMemory();
        // Kept inside the file as the engine voices are, once per block.
        if (play.reverse ? p.position <= 0.005 * last : p.position >= 0.995 * last)
            p.position = play.reverse ? last - 1.0 : 0.0;
    }
    setSampleCounters(state, static_cast<int64_t>(state.iterations()) * block);
}

// --- Many voices --------------------------------------------------------------

struct VoicesMemory {
    int64_t moduleBytes = 0;        // operator new bytes held by the module after setup, all voices
    int64_t moduleAllocations = 0;  // operator new calls of the module during setup, all voices
    int64_t heapBytes = 0;          // the C library's heap growth in the same steps
    int64_t firstVoiceBytes = 0;    // the first voice alone (it also builds the shared pitch table)
    int64_t loopAllocations = 0;    // operator new calls while the voices played
} voicesMemory;

void playManyVoices(benchmark::State& state) {
    std::vector<std::unique_ptr<EngineVoice>> voices;
    VoicesMemory memory;
    for (int32_t i = 0; i < voiceCount; ++i) {
        VoiceSetup setup;
        setup.file = voiceFile(i);
        setup.blockSize = voiceBlock;
        voices.push_back(std::make_unique<EngineVoice>(moduleLibrary, setup));
        EngineVoice& voice = *voices.back();
        // The host's own allocations (configure) are left out of the count.
        const qxbench::AllocationCounts before = qxbench::allocationCounts();
        const int64_t heapBefore = qxbench::heapBytesInUse();
        bool ok = voice.make();
        qxbench::AllocationCounts paused = qxbench::allocationCounts();
        int64_t heapPaused = qxbench::heapBytesInUse();
        ok = ok && voice.configure();
        const qxbench::AllocationCounts resumed = qxbench::allocationCounts();
        const int64_t heapResumed = qxbench::heapBytesInUse();
        ok = ok && voice.open() && voice.load();
        if (ok) voice.firstBlock();
        const qxbench::AllocationCounts after = qxbench::allocationCounts();
        const int64_t heapAfter = qxbench::heapBytesInUse();
        if (!ok) {
            state.SkipWithError("a voice did not start");
            return;
        }
        const int64_t bytes = (paused.bytesInUse - before.bytesInUse) + (after.bytesInUse - resumed.bytesInUse);
        memory.moduleBytes += bytes;
        memory.moduleAllocations +=
            (paused.allocations - before.allocations) + (after.allocations - resumed.allocations);
        memory.heapBytes += (heapPaused - heapBefore) + (heapAfter - heapResumed);
        if (i == 0) memory.firstVoiceBytes = bytes;
    }
    const int64_t allocationsBefore = qxbench::allocationCounts().allocations;
    for (auto _ : state) {
        for (auto& voice : voices) voice->process();
        benchmark::ClobberMemory();
    }
    memory.loopAllocations = qxbench::allocationCounts().allocations - allocationsBefore;
    if (memory.loopAllocations > 0) ++benchmarksThatAllocated;
    for (auto& voice : voices) {
        if (!voice->stillOnChosenEngine()) state.SkipWithError("a voice handed over to processSettling");
    }
    voicesMemory = memory;
    const int64_t samples = static_cast<int64_t>(state.iterations()) * voiceCount * voiceBlock;
    setSampleCounters(state, samples);
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["bytes/voice"] = static_cast<double>(memory.moduleBytes) / voiceCount;
}

// --- No allocation in play -----------------------------------------------------

// One way of playing in the allocation check.
struct AllocationCase {
    bool repeat;
    float pitch;
    const char* increment;
    bool reverse;
    bool useFileLoop;
};

std::string nameOf(const AllocationCase& c) {
    return std::string(c.repeat ? "repeat" : "oneshot") + " x" + c.increment + (c.reverse ? " rev" : " fwd") +
           (c.useFileLoop ? " file-loop" : "");
}

std::vector<AllocationCase> allocationCases() {
    const struct {
        float pitch;
        const char* name;
    } increments[] = {{0.5f, "1.0"}, {0.6f, "2.0"}, {0.5584963f, "1.5"}, {0.4f, "0.5"}};
    std::vector<AllocationCase> cases;
    for (const auto& increment : increments) {
        for (const bool reverse : {false, true}) {
            cases.push_back({true, increment.pitch, increment.name, reverse, false});
            cases.push_back({true, increment.pitch, increment.name, reverse, true});
            cases.push_back({false, increment.pitch, increment.name, reverse, false});
        }
    }
    return cases;
}

constexpr int32_t checkBlocks = 3000;  // blocks of 64 each voice plays after its first
constexpr int32_t jumpEvery = 37;      // blocks between File Pos jumps
constexpr int32_t rewindEvery = 53;    // blocks between Rewind edges

// 256 voices, voice i playing case i modulo the number of cases from its own
// file (whose loop the file-loop cases wrap at), with a File Pos jump every
// 37 blocks and a Rewind edge every 53. Counts operator new calls after each
// voice's load and first block (its first refill). Returns the total.
int64_t checkNoAllocationInPlay() {
    const std::vector<AllocationCase> cases = allocationCases();
    std::vector<std::unique_ptr<EngineVoice>> voices;
    for (int32_t i = 0; i < voiceCount; ++i) {
        const AllocationCase& c = cases[static_cast<size_t>(i) % cases.size()];
        VoiceSetup setup{voiceFile(i), voiceBlock, c.repeat, c.reverse, c.pitch, c.useFileLoop};
        voices.push_back(std::make_unique<EngineVoice>(moduleLibrary, setup));
        if (!voices.back()->start()) {
            std::printf("allocation check: voice %d (%s) did not start\n", i, nameOf(c).c_str());
            return 1;
        }
    }
    std::vector<int64_t> perCase(cases.size(), 0);
    uint32_t random = 12345;
    for (int32_t b = 0; b < checkBlocks; ++b) {
        for (int32_t i = 0; i < voiceCount; ++i) {
            EngineVoice& voice = *voices[static_cast<size_t>(i)];
            // Staggered, so that the voices' events fall on different blocks.
            if ((b + i) % jumpEvery == 0) {
                random = random * 1664525u + 1013904223u;
                voice.holdInput(pinFilePosIn, 0.1f + 0.8f * static_cast<float>(random >> 8) * 0x1p-24f);
            }
            if ((b + 2 * i) % rewindEvery == 0) voice.rewindAtNextBlock();
            const int64_t before = qxbench::allocationCounts().allocations;
            voice.process();
            perCase[static_cast<size_t>(i) % cases.size()] += qxbench::allocationCounts().allocations - before;
        }
    }
    int64_t total = 0;
    for (int32_t i = 0; i < voiceCount; ++i) {
        // A voice that went silent and handed over would no longer test its case.
        if (!voices[static_cast<size_t>(i)]->stillOnChosenEngine()) {
            std::printf("allocation check: voice %d (%s) handed over to processSettling\n", i,
                        nameOf(cases[static_cast<size_t>(i) % cases.size()]).c_str());
            ++total;
        }
    }
    for (size_t c = 0; c < cases.size(); ++c) {
        total += perCase[c];
        if (perCase[c] > 0)
            std::printf("allocation check: %s allocated %lld times\n", nameOf(cases[c]).c_str(),
                        static_cast<long long>(perCase[c]));
    }
    std::printf("allocation check: %d voices, %zu cases, %d blocks of %d after the first refill: %lld operator new "
                "calls%s\n",
                voiceCount, cases.size(), checkBlocks, voiceBlock, static_cast<long long>(total),
                total > 0 ? " (FAILED: play must not allocate)" : "");
    return total;
}

// --- Load cost ----------------------------------------------------------------

void loadAndFirstBlock(benchmark::State& state, const std::string* file) {
    VoiceSetup setup;
    setup.file = *file;
    setup.blockSize = voiceBlock;
    EngineVoice voice(moduleLibrary, setup);
    if (!voice.start()) {
        state.SkipWithError("the voice did not start");
        return;
    }
    for (auto _ : state) {
        voice.host().sendPinStatus(pinWaveFile, statusOneOff);
        voice.process();
        benchmark::ClobberMemory();
    }
}

// --- Files --------------------------------------------------------------------

// A header, a data chunk claiming everything up to `bytes`, and a sampler
// chunk at the very end, so that opening walks past all the data; nothing of
// the data is written, so the file takes no room on disk.
bool writeSparseWave(const std::string& path, int64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    constexpr int64_t headerBytes = 44, samplerBytes = 8 + 60;
    const auto dataSize = static_cast<uint32_t>(bytes - headerBytes - samplerBytes);
    const auto riffSize = static_cast<uint32_t>(bytes - 8);
    uint8_t header[headerBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                   16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
                                   'd', 'a', 't', 'a'};
    std::memcpy(header + 4, &riffSize, 4);
    std::memcpy(header + 40, &dataSize, 4);
    uint8_t sampler[samplerBytes] = {'s', 'm', 'p', 'l', 60, 0, 0, 0};
    const bool ok = pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                    pwrite(fd, sampler, sizeof sampler, headerBytes + dataSize) ==
                        static_cast<ssize_t>(sizeof sampler);
    ::close(fd);
    return ok;
}

bool prepareFiles() {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!qxbench::writeNoiseWave(longFile, longFileFrames, 1)) return false;
    if (!qxbench::readWaveFloats(longFile, floorLeft, floorRight)) return false;
    const std::string voiceSource = folder + "/voice_source.wav";
    // With a loop for the file-loop cases of the allocation check.
    if (!qxbench::writeNoiseWave(voiceSource, voiceFileFrames, 2, {20000, voiceFileFrames - 20000})) return false;
    for (int32_t i = 0; i < voiceCount; ++i) {
        std::filesystem::copy_file(voiceSource, voiceFile(i), std::filesystem::copy_options::overwrite_existing,
                                   error);
        if (error) return false;
    }
    return qxbench::writeNoiseWave(smallLoadFile, 1000 * 1000 / 4, 3) &&
           writeSparseWave(hugeLoadFile, 1500LL * 1000 * 1000);
}

// --- Summary ------------------------------------------------------------------

// The figures of each benchmark over its repetitions.
struct Figures {
    std::vector<double> values;

    double median() const {
        if (values.empty()) return 0.0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2.0;
    }
    // Largest minus smallest, in percent of the median.
    double spreadPercent() const {
        if (values.empty()) return 0.0;
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        return (*hi - *lo) / median() * 100.0;
    }
};

// Collects ns per sample and seconds per iteration of every repetition of
// every benchmark, for the medians of the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            secondsPerIteration[name].values.push_back(run.GetAdjustedRealTime() * 1e-9);
            const auto counter = run.counters.find("time/sample");
            if (counter != run.counters.end()) nsPerSample[name].values.push_back(counter->second.value * 1e9);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Figures> nsPerSample;
    std::map<std::string, Figures> secondsPerIteration;
};

double voicesPerCore(double ns) { return 1e9 / (ns * hostRate); }

const Figures* find(const std::map<std::string, Figures>& in, const std::string& name) {
    const auto at = in.find(name);
    return at != in.end() && !at->second.values.empty() ? &at->second : nullptr;
}

void printSummary(const SummaryReporter& r) {
    auto ns = [&](const std::string& name) {
        const Figures* f = find(r.nsPerSample, name);
        return f != nullptr ? f->median() : 0.0;
    };
    size_t runs = 0;
    for (const auto& [name, figures] : r.nsPerSample) runs = std::max(runs, figures.values.size());
    std::printf("\nnproc %ld; medians of up to %zu runs of each benchmark; spread: largest minus smallest, "
                "in %% of the median\n",
                sysconf(_SC_NPROCESSORS_ONLN), runs);
    std::printf("\nEngine cost per output sample, against the floor (in-memory float player):\n");
    std::printf("%-8s %-5s %6s %10s %7s %12s %10s %7s %12s %9s\n", "engine", "case", "block", "ns/sample", "spread",
                "voices/core", "floor ns", "spread", "floor voices", "eng/floor");
    for (const EngineKind& engine : engineKinds) {
        for (const PlayCase& play : playCases) {
            for (int32_t block : blockSizes) {
                const std::string tail = std::string(play.name) + "/" + std::to_string(block);
                const Figures* e = find(r.nsPerSample, std::string("engine/") + engine.name + "/" + tail);
                const Figures* f = find(r.nsPerSample, "floor/" + tail);
                if (e == nullptr || f == nullptr) continue;
                const double em = e->median(), fm = f->median();
                std::printf("%-8s %-5s %6d %10.2f %6.1f%% %12.0f %10.2f %6.1f%% %12.0f %8.2fx\n", engine.name,
                            play.name, block, em, e->spreadPercent(), voicesPerCore(em), fm, f->spreadPercent(),
                            voicesPerCore(fm), em / fm);
            }
        }
    }
    std::printf("\nFloating-point switch (Module.sem against Module-noswitch.sem):\n");
    for (int32_t block : switchBlockSizes) {
        for (const EngineKind& engine : engineKinds) {
            for (const PlayCase& play : playCases) {
                const std::string base =
                    std::string("fpswitch/") + engine.name + "/" + play.name + "/" + std::to_string(block) + "/";
                const Figures* on = find(r.nsPerSample, base + "on");
                const Figures* off = find(r.nsPerSample, base + "off");
                if (on == nullptr || off == nullptr) continue;
                std::printf("%-8s %-5s block %4d  switch %7.2f ns (%4.1f%%)  no switch %7.2f ns (%4.1f%%)  cost "
                            "%+6.1f%%\n",
                            engine.name, play.name, block, on->median(), on->spreadPercent(), off->median(),
                            off->spreadPercent(), (on->median() / off->median() - 1.0) * 100.0);
            }
        }
    }
    const double v = ns("voices/256x64");
    if (v > 0) {
        const VoicesMemory& m = voicesMemory;
        std::printf("\n%d voices, block %d, processed in turn: %.4g output samples/s (%.2f ns/sample, %.0f voices/core)\n",
                    voiceCount, voiceBlock, 1e9 / v, v, voicesPerCore(v));
        std::printf("  module memory per voice with a file loaded (operator new, held): %.0f bytes "
                    "(%.1f allocations); first voice %lld bytes (with the shared pitch table)\n",
                    static_cast<double>(m.moduleBytes) / voiceCount,
                    static_cast<double>(m.moduleAllocations) / voiceCount,
                    static_cast<long long>(m.firstVoiceBytes));
        std::printf("  C library heap growth per voice in the same steps (malloc's view, with the counter's "
                    "16-byte headers): %.0f bytes\n",
                    static_cast<double>(m.heapBytes) / voiceCount);
        std::printf("  operator new calls while the voices played: %lld\n", static_cast<long long>(m.loopAllocations));
    }
    const auto seconds = [&](const std::string& name) {
        const Figures* f = find(r.secondsPerIteration, name);
        return f != nullptr ? f->median() : 0.0;
    };
    const double small = seconds("load/1MB"), huge = seconds("load/1.5GB-sparse");
    if (small > 0 && huge > 0)
        std::printf("\nLoad (openFile + countFrames + first block of 64): 1 MB %.2f us, 1.5 GB sparse %.2f us, "
                    "ratio %.2f\n",
                    small * 1e6, huge * 1e6, huge / small);
}

void registerBenchmarks() {
    for (const EngineKind& engine : engineKinds) {
        for (const PlayCase& play : playCases) {
            for (int32_t block : blockSizes) {
                VoiceSetup setup{longFile, block, engine.repeat, play.reverse, play.pitch};
                const std::string name = std::string("engine/") + engine.name + "/" + play.name + "/" +
                                         std::to_string(block);
                benchmark::RegisterBenchmark(name.c_str(), playEngine, &moduleLibrary, setup);
            }
        }
    }
    for (const PlayCase& play : playCases) {
        for (int32_t block : blockSizes) {
            const std::string name = std::string("floor/") + play.name + "/" + std::to_string(block);
            benchmark::RegisterBenchmark(name.c_str(), playFloor, play, block);
        }
    }
    for (int32_t block : switchBlockSizes) {
        for (const EngineKind& engine : engineKinds) {
            for (const PlayCase& play : playCases) {
                VoiceSetup setup{longFile, block, engine.repeat, play.reverse, play.pitch};
                const std::string base = std::string("fpswitch/") + engine.name + "/" + play.name + "/" +
                                         std::to_string(block) + "/";
                benchmark::RegisterBenchmark((base + "on").c_str(), playEngine, &moduleLibrary, setup);
                benchmark::RegisterBenchmark((base + "off").c_str(), playEngine, &noSwitchLibrary, setup);
            }
        }
    }
    benchmark::RegisterBenchmark("voices/256x64", playManyVoices);
    benchmark::RegisterBenchmark("load/1MB", loadAndFirstBlock, &smallLoadFile)->UseRealTime();
    benchmark::RegisterBenchmark("load/1.5GB-sparse", loadAndFirstBlock, &hugeLoadFile)->UseRealTime();
}

// The command line with five interleaved repetitions unless it chooses its own.
std::vector<char*> withDefaultRepetitions(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static_assert(defaultRepetitions == 5);
    std::vector<char*> args(argv, argv + argc);
    bool chosen = false;
    for (int i = 1; i < argc; ++i) chosen = chosen || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!chosen) {
        args.push_back(repetitions);
        args.push_back(interleaving);
    }
    args.push_back(nullptr);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = withDefaultRepetitions(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    if (moduleLibrary.load(QX_MODULE_FILE) != hostsim::LoadResult::ok ||
        noSwitchLibrary.load(QX_MODULE_NOSWITCH_FILE) != hostsim::LoadResult::ok) {
        std::fprintf(stderr, "cannot load %s or %s\n", QX_MODULE_FILE, QX_MODULE_NOSWITCH_FILE);
        return 1;
    }
    if (!prepareFiles()) {
        std::fprintf(stderr, "cannot write the benchmark files in %s\n", folder.c_str());
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        return 1;
    }
    const int64_t allocationsInPlay = checkNoAllocationInPlay();
    registerBenchmarks();
    // Colours only on a terminal, not in a file of figures.
    SummaryReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                      : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    benchmark::Shutdown();
    if (benchmarksThatAllocated > 0)
        std::printf("\n%lld benchmark runs allocated in their timed loops (FAILED)\n",
                    static_cast<long long>(benchmarksThatAllocated));
    return allocationsInPlay > 0 || benchmarksThatAllocated > 0 ? 3 : 0;
}
