// Byte-built WAVE files for the reader's tests: a small assembler of RIFF
// headers and chunks, sample encoders, and a temporary file that holds the
// bytes for as long as a test needs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    bool pcmSubFormat = true;
    bool extensible = false;  // 40-byte chunk with extension fields
};

class WaveBytes {
public:
    // "RIFF", a size, then the form type.
    explicit WaveBytes(const char* form = "WAVE");

    // A chunk with the given data; its header declares `declaredSize`
    // (default: the data's size). A pad byte follows odd data unless `pad` is false.
    WaveBytes& chunk(const char* id, const Bytes& data, int64_t declaredSize = -1, bool pad = true);
    WaveBytes& chunkWithId(uint32_t id, const Bytes& data, int64_t declaredSize = -1);
    WaveBytes& fmt(const FormatFields& fields);
    WaveBytes& data(const Bytes& samples, int64_t declaredSize = -1);
    // A sampler chunk of `size` bytes (36 fixed, then one 24-byte loop record
    // when size allows) declaring `loopCount` loops, the first from start to end.
    WaveBytes& smpl(uint32_t loopCount, int32_t loopStart, int32_t loopEnd, int32_t size = 60);
    WaveBytes& raw(const Bytes& bytes);

    const Bytes& bytes() const { return content; }
    // Offset of the next byte to be appended.
    int64_t size() const { return static_cast<int64_t>(content.size()); }

private:
    Bytes content;
};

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
