#include "tests/reliability/reliability_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/reliability/reliability_paths.h"

namespace reliability {

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void putTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

const hostsim::ModuleLibrary& moduleLibrary() {
    static hostsim::ModuleLibrary* library = [] {
        auto* loaded = new hostsim::ModuleLibrary;
        if (loaded->load(qxModuleFile) != hostsim::LoadResult::ok) {
            ADD_FAILURE() << "cannot load " << qxModuleFile << ": " << loaded->error();
        }
        return loaded;
    }();
    return *library;
}

const std::string& testFolder() {
    static const std::string folder = [] {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) base = ".";
        const auto stamp = std::to_string(std::rand()) + "_" +
                           std::to_string(std::filesystem::file_time_type::clock::now().time_since_epoch().count());
        std::filesystem::path path = base / ("qx_reliability_" + stamp);
        std::filesystem::create_directories(path, error);
        return path.generic_string();
    }();
    return folder;
}

std::string testFile(const std::string& name) { return testFolder() + "/" + name; }

std::vector<uint8_t> readBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return bytes;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(in);
    return bytes;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

std::vector<uint8_t> waveBytes(const WaveSpec& spec) {
    const int32_t bytesPerSample = spec.bits / 8;
    const int32_t blockAlign = bytesPerSample * spec.channels;
    std::vector<uint8_t> samples;
    for (int32_t f = 0; f < spec.frames; ++f) {
        for (int32_t c = 0; c < spec.channels; ++c) {
            const auto v = static_cast<uint32_t>(spec.sample ? spec.sample(f, c) : 0);
            for (int32_t b = 0; b < bytesPerSample; ++b) samples.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
    std::vector<uint8_t> out;
    putTag(out, "RIFF");
    put32(out, 0);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<uint32_t>(spec.channels));
    put32(out, static_cast<uint32_t>(spec.sampleRate));
    put32(out, static_cast<uint32_t>(spec.sampleRate * blockAlign));
    put16(out, static_cast<uint32_t>(blockAlign));
    put16(out, static_cast<uint32_t>(spec.bits));
    putTag(out, "data");
    put32(out, static_cast<uint32_t>(samples.size()));
    out.insert(out.end(), samples.begin(), samples.end());
    if (samples.size() % 2 != 0) out.push_back(0);
    if (spec.hasLoop) {
        putTag(out, "smpl");
        put32(out, 60);
        for (int i = 0; i < 7; ++i) put32(out, 0);
        put32(out, 1);
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put32(out, static_cast<uint32_t>(spec.loopStart));
        put32(out, static_cast<uint32_t>(spec.loopEnd));
        put32(out, 0);
        put32(out, 0);
    }
    const auto riffSize = static_cast<uint32_t>(out.size() - 8);
    for (int b = 0; b < 4; ++b) out[4 + static_cast<size_t>(b)] = static_cast<uint8_t>(riffSize >> (8 * b));
    return out;
}

int32_t loudSample(int32_t frame, int32_t channel) {
    return 8000 + (frame * 13 + channel * 3001) % 16000;
}

std::unique_ptr<hostsim::HostInstance> playingHost(const std::string& wavePath, int32_t blockSize, bool repeat) {
    hostsim::HostConfig config;
    config.fileName = wavePath;
    config.blockSize = blockSize;
    config.logCapacity = 64;
    auto host = std::make_unique<hostsim::HostInstance>(moduleLibrary(), config);
    if (host->start() != hostsim::HostResult::ok) {
        ADD_FAILURE() << "the stand-in host could not start the module";
        return host;
    }
    host->setChoice(8, repeat ? 1 : 0);
    host->setInputConstant(0, 1.0f);   // Gate
    host->setInputConstant(5, 1.0f);   // End Adj: the last frame
    host->setInputConstant(6, 0.5f);   // Pitch: the recorded speed
    for (int32_t pin : {12, 13, 14, 15}) host->captureOutput(pin, 1);
    host->sendPinStatus(2, statusOneOff);
    for (int32_t pin = 0; pin < 12; ++pin) {
        if (pin != 2) host->sendPinStatus(pin, statusStreaming);
    }
    return host;
}

}  // namespace reliability
