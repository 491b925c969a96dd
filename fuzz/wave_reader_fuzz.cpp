// libFuzzer target: any bytes as a WAVE file. The input is written to a file,
// opened, counted, and read over its whole data range as the sample window
// reads it: a seek, then blocks of 1024 and of 1023 frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "wave/wave_reader.h"

namespace {

const std::string& inputPath() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/qx_wave_fuzz_" +
               std::to_string(getpid()) + ".wav";
    }();
    return path;
}

bool writeInput(const uint8_t* data, size_t size) {
    FILE* out = std::fopen(inputPath().c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

// Reads every block from frame 0 to the frame count; stops where the reader
// says the data ended, as the window does.
void readAll(WaveReader& reader, int32_t frameCount, int32_t blockFrames) {
    // Exactly the block's size, so the sanitizer sees any write beyond it.
    std::vector<float> left(blockFrames), right(blockFrames);
    for (int64_t at = 0; at <= frameCount; at += blockFrames) {
        reader.seekFrame(static_cast<int32_t>(at));
        const int32_t got = reader.readFrames(left.data(), right.data(), blockFrames);
        if (got < 0 || got > blockFrames) std::abort();
        if (got == 0) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeInput(data, size)) return 0;
    WaveReader reader;
    const int32_t code = reader.openFile(inputPath().c_str());
    if (code < waveOpenOk || code > waveOpenHeaderReadFailed) std::abort();
    const int32_t frames = reader.countFrames();
    if (frames < 0) std::abort();
    readAll(reader, frames, 1024);
    readAll(reader, frames, 1023);
    // The reads leave the rest of the reader as it was.
    if (reader.countFrames() != frames) std::abort();
    return 0;
}
