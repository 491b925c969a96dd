// libFuzzer target: any bytes as a WAVE file. The input is read from memory
// through the reader's byte source, opened, counted, and read over its whole
// data range as the sample window reads it: a seek, then blocks of 1024 and of
// 1023 frames.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wave/byte_source.h"
#include "wave/wave_reader.h"

namespace {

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
    MemorySource input(data, static_cast<int64_t>(size));
    WaveReader reader;
    const int32_t code = reader.openSource(input.source());
    if (code < waveOpenOk || code > waveOpenHeaderReadFailed) std::abort();
    const int32_t frames = reader.countFrames();
    if (frames < 0) std::abort();
    readAll(reader, frames, 1024);
    readAll(reader, frames, 1023);
    // The reads leave the rest of the reader as it was.
    if (reader.countFrames() != frames) std::abort();
    return 0;
}
