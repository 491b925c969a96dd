// WAVE reading throughput: seekFrame + readFrames in blocks of 1024 frames over
// a 16-bit and a 24-bit stereo file of about 50 MB held in the page cache,
// side by side with libsndfile's sf_readf_float on the same files and block
// size, and with a plain read + memcpy of the same bytes as the floor. Then
// the cost of openFile + countFrames on a 1 MB and on a 1.5 GB sparse file.
// Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wave/wave_reader.h"

namespace {

constexpr int32_t blockFrames = 1024;
constexpr int64_t decodeFileBytes = 50 * 1000 * 1000;

struct BenchFile {
    std::string path;
    int bits;
    int64_t frames;
    int64_t dataStart;  // learnt from the reader
};

BenchFile s16{"/tmp/qx_bench_s16_stereo.wav", 16, decodeFileBytes / 4, 0};
BenchFile s24{"/tmp/qx_bench_s24_stereo.wav", 24, decodeFileBytes / 6, 0};
const std::string smallFile = "/tmp/qx_bench_open_1MB.wav";
const std::string hugeFile = "/tmp/qx_bench_open_1500MB_sparse.wav";

// Noise written by libsndfile, then read once so that it sits in the page cache.
bool writeNoise(BenchFile& f) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (f.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    SNDFILE* out = sf_open(f.path.c_str(), SFM_WRITE, &info);
    if (!out) return false;
    std::vector<int> block(size_t(blockFrames) * 2);
    uint32_t state = 2463534242u;
    for (int64_t done = 0; done < f.frames; done += blockFrames) {
        for (int& s : block) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            s = static_cast<int>(state);
        }
        const int64_t n = std::min<int64_t>(blockFrames, f.frames - done);
        if (sf_writef_int(out, block.data(), n) != n) return false;
    }
    sf_close(out);
    WaveReader reader;
    if (reader.openFile(f.path.c_str()) != waveOpenOk || reader.countFrames() != f.frames) return false;
    f.dataStart = reader.seekFrame(0);
    std::vector<char> sink(1 << 20);
    const int fd = open(f.path.c_str(), O_RDONLY);
    while (read(fd, sink.data(), sink.size()) > 0) {
    }
    close(fd);
    return true;
}

// A header, a data chunk claiming everything up to `bytes` and a sampler
// chunk at the very end, so that opening has to pass over all the data.
bool writeSparse(const std::string& path, int64_t bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const int64_t smplBytes = 8 + 60;
    const auto dataSize = static_cast<uint32_t>(bytes - 44 - smplBytes);
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                          1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
    std::memcpy(header + 40, &dataSize, 4);
    uint8_t smpl[68] = {'s', 'm', 'p', 'l', 60, 0, 0, 0};
    smpl[8 + 28] = 1;  // one loop
    const bool ok = pwrite(fd, header, sizeof header, 0) == sizeof header &&
                    pwrite(fd, smpl, sizeof smpl, 44 + dataSize) == sizeof smpl &&
                    ftruncate(fd, bytes) == 0;
    close(fd);
    return ok;
}

void setItems(benchmark::State& state, int64_t framesPerPass) {
    state.SetItemsProcessed(int64_t(state.iterations()) * framesPerPass);
}

void decodeWaveReader(benchmark::State& state, BenchFile* f) {
    WaveReader reader;
    if (reader.openFile(f->path.c_str()) != waveOpenOk) return state.SkipWithError("open");
    const int32_t frames = reader.countFrames();
    std::vector<float> left(blockFrames), right(blockFrames);
    for (auto _ : state) {
        for (int32_t at = 0; at < frames; at += blockFrames) {
            reader.seekFrame(at);
            benchmark::DoNotOptimize(reader.readFrames(left.data(), right.data(), blockFrames));
        }
        benchmark::ClobberMemory();
    }
    setItems(state, frames);
}

void decodeLibsndfile(benchmark::State& state, BenchFile* f) {
    SF_INFO info{};
    SNDFILE* in = sf_open(f->path.c_str(), SFM_READ, &info);
    if (!in) return state.SkipWithError("sf_open");
    std::vector<float> frames(size_t(blockFrames) * info.channels);
    for (auto _ : state) {
        sf_seek(in, 0, SEEK_SET);
        while (sf_readf_float(in, frames.data(), blockFrames) > 0) benchmark::ClobberMemory();
    }
    setItems(state, info.frames);
    sf_close(in);
}

// The floor: the same bytes, block by block, read in order and copied once.
// Both buffers are 64-byte aligned and do not sit a multiple of 4 KiB apart:
// with two plain heap blocks, glibc's memcpy of 4 KiB ran at half speed here.
void decodeReadMemcpy(benchmark::State& state, BenchFile* f) {
    const int fd = open(f->path.c_str(), O_RDONLY);
    if (fd < 0) return state.SkipWithError("open");
    const size_t blockBytes = size_t(blockFrames) * 2 * (f->bits / 8);
    const int64_t dataBytes = f->frames * 2 * (f->bits / 8);
    alignas(64) static char raw[blockFrames * 6];
    alignas(64) static char copy[blockFrames * 6];
    for (auto _ : state) {
        lseek(fd, f->dataStart, SEEK_SET);
        for (int64_t at = 0; at < dataBytes; at += int64_t(blockBytes)) {
            const ssize_t got = read(fd, raw, blockBytes);
            if (got > 0) std::memcpy(copy, raw, size_t(got));
            benchmark::ClobberMemory();
        }
    }
    setItems(state, f->frames);
    close(fd);
}

void openAndCount(benchmark::State& state, const std::string* path) {
    for (auto _ : state) {
        WaveReader reader;
        benchmark::DoNotOptimize(reader.openFile(path->c_str()));
        benchmark::DoNotOptimize(reader.countFrames());
    }
}

// Keeps what each benchmark measured for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) framesPerSecond[run.benchmark_name()] = rate->second.value;
            secondsPerIteration[run.benchmark_name()] = run.GetAdjustedRealTime() /
                benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    std::map<std::string, double> framesPerSecond;
    std::map<std::string, double> secondsPerIteration;
};

// The median of the benchmark whose name starts with `prefix`.
double median(const std::map<std::string, double>& values, const std::string& prefix) {
    for (const auto& [name, value] : values)
        if (name.rfind(prefix, 0) == 0 && name.size() > 7 && name.ends_with("_median")) return value;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!writeNoise(s16) || !writeNoise(s24) || !writeSparse(smallFile, 1000 * 1000) ||
        !writeSparse(hugeFile, 1500LL * 1000 * 1000)) {
        std::fprintf(stderr, "cannot write the benchmark files in /tmp\n");
        return 1;
    }
    // Five repetitions each, reported as mean, median and spread: the machine
    // may be shared, and the summary uses the medians.
    auto add = [](const std::string& name, auto function, auto* argument) {
        benchmark::RegisterBenchmark(name.c_str(), function, argument)
            ->UseRealTime()
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    };
    for (BenchFile* f : {&s16, &s24}) {
        const std::string tag = f->bits == 16 ? "s16" : "s24";
        add("decode/" + tag + "/WaveReader", decodeWaveReader, f);
        add("decode/" + tag + "/libsndfile", decodeLibsndfile, f);
        add("decode/" + tag + "/read+memcpy", decodeReadMemcpy, f);
    }
    add("open+count/1MB", openAndCount, &smallFile);
    add("open+count/1.5GB-sparse", openAndCount, &hugeFile);

    // Repetitions run in random order across the benchmarks, so that a change
    // in the machine's load spreads over all of them rather than hitting one.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto& fps = reporter.framesPerSecond;
    std::printf("\nDecode, million frames/s, medians (blocks of %d frames, file in the page cache):\n",
                blockFrames);
    std::printf("%-6s %14s %14s %14s %18s %16s\n", "format", "WaveReader", "libsndfile", "read+memcpy",
                "reader/libsndfile", "floor/reader");
    for (const char* tag : {"s16", "s24"}) {
        const std::string base = std::string("decode/") + tag + "/";
        const double reader = median(fps, base + "WaveReader/");
        const double sndfile = median(fps, base + "libsndfile/");
        const double floor = median(fps, base + "read+memcpy/");
        if (reader <= 0 || sndfile <= 0 || floor <= 0) continue;
        std::printf("%-6s %14.1f %14.1f %14.1f %17.2fx %15.2fx\n", tag, reader / 1e6, sndfile / 1e6,
                    floor / 1e6, reader / sndfile, floor / reader);
    }
    const double small = median(reporter.secondsPerIteration, "open+count/1MB/");
    const double huge = median(reporter.secondsPerIteration, "open+count/1.5GB-sparse/");
    if (small > 0 && huge > 0)
        std::printf("\nopenFile + countFrames: 1 MB %.2f us, 1.5 GB sparse %.2f us, ratio %.2f\n", small * 1e6,
                    huge * 1e6, huge / small);
    std::remove(hugeFile.c_str());
    return 0;
}
