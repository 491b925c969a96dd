/*
 * Runs one voice of the module inside a simulated host, and writes and reads the wave files that
 * the benchmarks play. A voice goes through make(), configure(), open(), load() and firstBlock()
 * in that order; start() runs all five, and a caller that measures between the steps can run them
 * itself. configure() looks up the buffer pointers that the later steps write and read, so nothing
 * may be processed before it.
 */
#include "bench/engine_voice.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "player/sample_player.h"

namespace qxbench {

namespace {

constexpr float nearEnd = 0.995f;   // File Pos output at which forward play is rewound
constexpr float nearStart = 0.005f; // and reverse play

hostsim::HostConfig configFor(const VoiceSetup& setup) {
    hostsim::HostConfig config;
    config.fileName = setup.file;
    config.blockSize = setup.blockSize;
    config.sampleRate = 44100.0f;
    config.logCapacity = 64;  // the log is not read here
    return config;
}

}  // namespace

EngineVoice::EngineVoice(const hostsim::ModuleLibrary& library, const VoiceSetup& setup)
    : instance(library, configFor(setup)), settings(setup), blockSize(setup.blockSize) {}

// The record pointer is taken only after checkRecord() has passed; load() reads the process entry
// through it.
bool EngineVoice::make() {
    if (instance.make() != hostsim::HostResult::ok || instance.checkRecord() != hostsim::HostResult::ok)
        return false;
    record = instance.record();
    return true;
}

bool EngineVoice::configure() {
    using hostsim::HostResult;
    if (instance.setSampleRate(44100.0f) != HostResult::ok || instance.setBlockSize(blockSize) != HostResult::ok ||
        instance.fetchDescriptions() != HostResult::ok || instance.connectPins() != HostResult::ok)
        return false;
    if (instance.setChoice(pinRepeat, settings.repeat ? 1 : 0) != HostResult::ok ||
        instance.setChoice(pinDirection, settings.reverse ? directionReverse : 0) != HostResult::ok ||
        instance.setChoice(pinUseFileLoop, settings.useFileLoop ? 1 : 0) != HostResult::ok)
        return false;
    const struct {
        int32_t pin;
        float value;
    } inputs[] = {{pinGate, 1.0f},   {pinRewind, 0.0f}, {pinFilePosIn, 0.0f},
                  {pinStartAdj, 0.0f}, {pinEndAdj, 1.0f}, {pinPitch, settings.pitch}};
    // Each buffer is filled to its whole length, so an input holds its value block after block
    // until holdInput(), firstBlock() or keepPlaying() writes to it.
    for (const auto& input : inputs) {
        float* buffer = instance.buffer(input.pin);
        if (buffer == nullptr) return false;
        std::fill_n(buffer, blockSize, input.value);
    }
    // Needs no null check of its own: the loop above has already failed if pinRewind had no
    // buffer.
    rewind = instance.buffer(pinRewind);
    filePosOut = instance.buffer(pinFilePosOut);
    outL = instance.buffer(pinOutputL);
    return filePosOut != nullptr && outL != nullptr;
}

bool EngineVoice::open() { return instance.open() == hostsim::HostResult::ok; }

bool EngineVoice::load() {
    using hostsim::HostResult;
    if (instance.sendPinStatus(pinWaveFile, statusOneOff) != HostResult::ok) return false;
    if (instance.sendPinStatus(pinGate, statusStreaming) != HostResult::ok) return false;
    // Read after both pin events, so it is the entry the record holds once they have been handled.
    chosen = record->process;
    return chosen != nullptr;
}

void EngineVoice::firstBlock() {
    // Only the first sample is raised; the others keep the 0 from configure(), so Rewind is a
    // pulse one sample long.
    rewind[0] = 1.0f;
    process();
}

bool EngineVoice::start() {
    if (!make() || !configure() || !open() || !load()) return false;
    firstBlock();
    return true;
}

// Looks at the left output buffer alone, so it tells about the last block processed and not about
// earlier ones.
bool EngineVoice::heardSound() const {
    return std::any_of(outL, outL + blockSize, [](float v) { return v != 0.0f; });
}

void EngineVoice::holdInput(int32_t pin, float value) {
    float* buffer = instance.buffer(pin);
    if (buffer != nullptr) std::fill_n(buffer, blockSize, value);
}

// Takes the File Pos output at the last sample of a block and sets Rewind for the next one. In
// forward play 0.996 writes 1 and 0.5 writes 0. Writing the 0 matters as much as the 1: if Rewind
// stayed high, the next pass near the end would make no new edge.
void EngineVoice::keepPlaying() {
    const float at = filePosOut[blockSize - 1];
    rewind[0] = (settings.reverse ? at <= nearStart : at >= nearEnd) ? 1.0f : 0.0f;
}

bool writeNoiseWave(const std::string& path, int64_t frames, uint32_t seed, FileLoop loop) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    if (out == nullptr) return false;
    // A loop whose end is not past its start counts as none, and the file gets no instrument data.
    if (loop.end > loop.start) {
        SF_INSTRUMENT instrument{};
        instrument.basenote = 60;
        instrument.velocity_hi = 127;
        instrument.key_hi = 127;
        instrument.loop_count = 1;
        instrument.loops[0].mode = SF_LOOP_FORWARD;
        instrument.loops[0].start = static_cast<unsigned int>(loop.start);
        instrument.loops[0].end = static_cast<unsigned int>(loop.end);
        if (sf_command(out, SFC_SET_INSTRUMENT, &instrument, sizeof instrument) == SF_FALSE) {
            sf_close(out);
            return false;
        }
    }
    constexpr int64_t chunk = 4096;
    std::vector<short> block(static_cast<size_t>(chunk) * 2);
    // The xorshift steps below would stay at 0 for ever from a state of 0, so a zero seed is
    // replaced.
    uint32_t state = seed != 0 ? seed : 2463534242u;
    bool ok = true;
    for (int64_t done = 0; ok && done < frames; done += chunk) {
        for (short& s : block) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            s = static_cast<short>(state >> 16);
        }
        // The last chunk may be short: 176400 frames make 43 full chunks and one of 272. The count
        // is in frames, each a left and a right sample.
        const int64_t n = std::min(chunk, frames - done);
        ok = sf_writef_short(out, block.data(), n) == n;
    }
    sf_close(out);
    if (!ok) return false;
    // Read once, so that the benchmark finds it in the page cache.
    std::vector<char> sink(1 << 20);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    while (::read(fd, sink.data(), sink.size()) > 0) {
    }
    ::close(fd);
    return true;
}

bool readWaveFloats(const std::string& path, std::vector<float>& left, std::vector<float>& right) {
    SF_INFO info{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    if (in == nullptr) return false;
    std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(in, frames.data(), info.frames);
    sf_close(in);
    // A short read or a file that is not stereo fails here, before left and right are touched.
    if (got != info.frames || info.channels != 2) return false;
    left.resize(static_cast<size_t>(got));
    right.resize(static_cast<size_t>(got));
    // The samples are interleaved: frame 3 has its left sample at index 6 and its right at 7.
    for (sf_count_t i = 0; i < got; ++i) {
        left[static_cast<size_t>(i)] = frames[static_cast<size_t>(2 * i)];
        right[static_cast<size_t>(i)] = frames[static_cast<size_t>(2 * i + 1)];
    }
    return true;
}

}  // namespace qxbench
