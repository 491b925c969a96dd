// What the reliability tests share: the loaded module file, a folder of their
// own for files, small WAVE files, and a host set up to play one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/host_instance.h"
#include "hostsim/module_library.h"

namespace reliability {

// Module.sem of this build, loaded once for the whole test program.
const hostsim::ModuleLibrary& moduleLibrary();

// A folder for this test program's files, made on first use.
const std::string& testFolder();
std::string testFile(const std::string& name);

std::vector<uint8_t> readBytes(const std::string& path);
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A PCM WAVE file: 16- or 24-bit, mono or stereo, frames from `sample`.
struct WaveSpec {
    int32_t bits = 16;
    int32_t channels = 2;
    int32_t sampleRate = 44100;
    int32_t frames = 0;
    std::function<int32_t(int32_t frame, int32_t channel)> sample;
    bool hasLoop = false;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
};
std::vector<uint8_t> waveBytes(const WaveSpec& spec);
// The byte offset of the first sample: 44 for every file waveBytes makes.
constexpr int64_t waveDataStart = 44;

// Sample values that stay far from silence, so that a played frame is never 0.
int32_t loudSample(int32_t frame, int32_t channel);

// A host with all sixteen pins, the file loaded and every input streaming:
// the gate is high, Pitch plays at the recorded speed, the range is the file.
std::unique_ptr<hostsim::HostInstance> playingHost(const std::string& wavePath, int32_t blockSize = 512,
                                                   bool repeat = false);

}  // namespace reliability
