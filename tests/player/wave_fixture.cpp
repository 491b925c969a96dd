#include "tests/player/wave_fixture.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "wave/wave_reader.h"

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

std::string WaveFixture::write(const std::string& name) const {
    const int32_t bytesPerSample = bits / 8;
    const int32_t blockAlign = bytesPerSample * channels;
    std::vector<uint8_t> data;
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < channels; ++c) {
            const auto v = static_cast<uint32_t>(sample(f, c));
            for (int32_t b = 0; b < bytesPerSample; ++b) data.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }

    std::vector<uint8_t> out;
    putTag(out, "RIFF");
    put32(out, 0);  // patched below
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<uint32_t>(channels));
    put32(out, static_cast<uint32_t>(sampleRate));
    put32(out, static_cast<uint32_t>(sampleRate * blockAlign));
    put16(out, static_cast<uint32_t>(blockAlign));
    put16(out, static_cast<uint32_t>(bits));
    putTag(out, "data");
    put32(out, static_cast<uint32_t>(data.size() + static_cast<size_t>(claimedExtraFrames * blockAlign)));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) out.push_back(0);
    if (hasLoop && claimedExtraFrames == 0) {
        putTag(out, "smpl");
        put32(out, 60);
        for (int i = 0; i < 7; ++i) put32(out, 0);
        put32(out, 1);  // one loop
        put32(out, 0);
        put32(out, 0);  // cue point
        put32(out, 0);  // type
        put32(out, static_cast<uint32_t>(loopStart));
        put32(out, static_cast<uint32_t>(loopEnd));
        put32(out, 0);
        put32(out, 0);
    }
    const auto riffSize = static_cast<uint32_t>(out.size() - 8);
    for (int b = 0; b < 4; ++b) out[4 + b] = static_cast<uint8_t>(riffSize >> (8 * b));

    const std::string path = fixtureFolder() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return path;
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
    return path;
}

int32_t counterSample(int32_t frame, int32_t channel) { return channel == 0 ? frame % 512 : frame / 512; }

float decoded16(int32_t sample) {
    // Exact: sample * (2^14 + 1) needs fewer than 24 bits.
    return static_cast<float>(static_cast<double>(sample) * static_cast<double>(WaveReader::factor16));
}

std::string fixtureFolder() {
    static const std::string folder = [] {
        // Each build runs its tests in its own folder, so builds never share files.
        std::filesystem::path p = std::filesystem::current_path() / "player_fixtures";
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        return p.string();
    }();
    return folder;
}
