// Byte-built WAVE files for the validator, the tests and the fuzz driver: a
// small assembler of RIFF headers and chunks that may lie about their sizes
// on purpose (no library writes broken files), sample encoders, plain PCM
// files made from a sample function, and files that hold the bytes. Test
// support only: nothing of the module or the tool proper uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wavebytes {

using Bytes = std::vector<uint8_t>;

Bytes le16(uint32_t value);
Bytes le32(uint32_t value);
Bytes pcm16(const std::vector<int32_t>& samples);
Bytes pcm24(const std::vector<int32_t>& samples);
Bytes operator+(Bytes a, const Bytes& b);

struct FormatFields {
    uint16_t formatTag = 1;
    uint16_t channelCount = 2;
    uint32_t samplesPerSecond = 44100;
    uint16_t bitsPerSample = 16;
    int32_t blockAlign = -1;  // -1: channelCount * bitsPerSample / 8
    // Extensible form only:
    uint16_t validBits = 0;  // 0: bitsPerSample
    uint32_t channelMask = 3;  // front left and right
    bool pcmSubFormat = true;
    bool extensible = false;  // 40-byte chunk with extension fields
};

// The sampler chunk's fields ahead of the loop count.
struct SamplerFields {
    uint32_t samplePeriod = 22675;  // nanoseconds a frame at 44100 Hz
    uint32_t unityNote = 60;
};
// A sampler chunk that leaves everything but its loops at 0.
inline constexpr SamplerFields blankSampler{0, 0};

class WaveBytes {
public:
    // "RIFF", a size, then the form type. The size claims almost 2 GiB until
    // fitRiffSize sets it to what follows it.
    explicit WaveBytes(const char* form = "WAVE");

    // A chunk with the given data; its header declares `declaredSize`
    // (default: the data's size). A pad byte follows odd data unless `pad` is false.
    WaveBytes& chunk(const char* id, const Bytes& data, int64_t declaredSize = -1, bool pad = true);
    WaveBytes& chunkWithId(uint32_t id, const Bytes& data, int64_t declaredSize = -1);
    WaveBytes& fmt(const FormatFields& fields);
    WaveBytes& data(const Bytes& samples, int64_t declaredSize = -1);
    // A sampler chunk of `size` bytes (36 fixed, then one 24-byte loop record
    // when size allows) declaring `loopCount` loops, the first from start to end.
    WaveBytes& smpl(uint32_t loopCount, int32_t loopStart, int32_t loopEnd, int32_t size = 60,
                    const SamplerFields& fields = {});
    WaveBytes& raw(const Bytes& bytes);
    // The RIFF size: the number of bytes after it.
    WaveBytes& fitRiffSize();

    const Bytes& bytes() const { return content; }
    // Offset of the next byte to be appended.
    int64_t size() const { return static_cast<int64_t>(content.size()); }

private:
    Bytes content;
};

// A plain PCM file: RIFF header, a 16-byte format chunk, the data chunk and,
// with a loop, a 60-byte sampler chunk with one loop after it. Samples are
// `bits` / 8 bytes, little-endian, frames from `sample` (0 without one).
struct PcmWave {
    int32_t bits = 16;
    int32_t channels = 2;
    int32_t sampleRate = 44100;
    int32_t frames = 0;
    // The integer sample of a frame and channel (0 left, 1 right).
    std::function<int32_t(int32_t frame, int32_t channel)> sample;
    bool hasLoop = false;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    // Added to the data chunk's size only; a file that claims extra frames
    // has no sampler chunk.
    int32_t claimedExtraFrames = 0;
};
Bytes pcmWaveBytes(const PcmWave& wave);
// The byte offset of the first sample in every file pcmWaveBytes makes.
inline constexpr int64_t pcmWaveDataStart = 44;

// The header of an RF64 file of `frames` of 16- or 24-bit PCM, up to the
// first sample: its ds64 chunk holds the sizes, which may pass 4 GiB.
Bytes rf64PcmHeader(int64_t frames, uint16_t channels, uint32_t rate, uint16_t bits);

// The whole file at `path`; empty when it cannot be read.
Bytes readBytes(const std::string& path);
// Writes `bytes` over the file at `path`; false when that fails.
bool writeBytes(const std::string& path, const Bytes& bytes);

// A file in the temporary folder, removed when the object goes.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void rewrite(const Bytes& bytes) const;
    const char* path() const { return name.c_str(); }

private:
    std::string name;
};

}  // namespace wavebytes
