#include "tests/player/wave_fixture.h"

#include <filesystem>

#include "wave/wave_reader.h"

std::string WaveFixture::write(const std::string& name) const {
    const std::string path = fixtureFolder() + "/" + name;
    writeBytes(path, pcmWaveBytes(*this));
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
