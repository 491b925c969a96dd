/*
 * Assembles WAVE files byte by byte, so that a test can declare sizes, orders and formats that its
 * content does not bear out. The append methods add to one byte vector and return the object, so
 * the order of the calls is the order of the chunks. The format, data and sampler methods build a
 * body and leave the header to `chunk`. `TempFile` then puts the finished bytes on disk under a
 * name of its own.
 */
#include "tests/wave/wave_bytes.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

Bytes le16(uint32_t value) { return {uint8_t(value), uint8_t(value >> 8)}; }

Bytes le32(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

Bytes pcm16(const std::vector<int32_t>& samples) {
    Bytes out;
    // Only the low 16 bits go out, low byte first: -2 becomes FE FF.
    for (int32_t s : samples) out = out + le16(static_cast<uint32_t>(s));
    return out;
}

Bytes pcm24(const std::vector<int32_t>& samples) {
    Bytes out;
    for (int32_t s : samples) {
        const auto u = static_cast<uint32_t>(s);
        out.insert(out.end(), {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16)});
    }
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

namespace {
Bytes fourCc(const char* id) { return Bytes(id, id + 4); }
}  // namespace

// The size written here is fixed; later appends do not correct it.
WaveBytes::WaveBytes(const char* form) { content = fourCc("RIFF") + le32(0x7FFFFFF0u) + fourCc(form); }

WaveBytes& WaveBytes::chunk(const char* id, const Bytes& data, int64_t declaredSize, bool pad) {
    // Only a negative argument means the real size: a declared 0 stays 0, and 0x80000000 arrives
    // as a positive 64-bit value and keeps its bits.
    const auto declared = static_cast<uint32_t>(declaredSize < 0 ? int64_t(data.size()) : declaredSize);
    content = content + fourCc(id) + le32(declared) + data;
    // The real size decides the padding, not the declared one, and the pad byte is not part of the
    // declared size.
    if (pad && data.size() % 2 == 1) content.push_back(0);
    return *this;
}

// Unlike `chunk`, this adds no pad byte, so odd data leaves the next chunk at an odd offset.
WaveBytes& WaveBytes::chunkWithId(uint32_t id, const Bytes& data, int64_t declaredSize) {
    const auto declared = static_cast<uint32_t>(declaredSize < 0 ? int64_t(data.size()) : declaredSize);
    content = content + le32(id) + le32(declared) + data;
    return *this;
}

WaveBytes& WaveBytes::fmt(const FormatFields& f) {
    const uint32_t blockAlign =
        f.blockAlign >= 0 ? uint32_t(f.blockAlign) : uint32_t(f.channelCount * f.bitsPerSample / 8);
    const uint16_t tag = f.extensible ? 0xFFFE : f.formatTag;
    Bytes body = le16(tag) + le16(f.channelCount) + le32(f.samplesPerSecond) +
                 le32(f.samplesPerSecond * blockAlign) + le16(blockAlign) + le16(f.bitsPerSample);
    if (f.extensible) {
        const uint16_t valid = f.validBits ? f.validBits : f.bitsPerSample;
        const Bytes pcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        Bytes guid = pcm;
        if (!f.pcmSubFormat) guid[0] = 0x03;  // IEEE float
        body = body + le16(22) + le16(valid) + le32(3) + guid;
    }
    return chunk("fmt ", body);
}

WaveBytes& WaveBytes::data(const Bytes& samples, int64_t declaredSize) {
    return chunk("data", samples, declaredSize);
}

WaveBytes& WaveBytes::smpl(uint32_t loopCount, int32_t loopStart, int32_t loopEnd, int32_t size) {
    Bytes body;
    const uint32_t fixed[9] = {0, 0, 22675, 60, 0, 0, 0, loopCount, 0};
    for (uint32_t v : fixed) body = body + le32(v);
    // The loop record starts at byte 36, which puts the loop start at byte 44 and the loop end at
    // byte 48.
    body = body + le32(0) + le32(0) + le32(uint32_t(loopStart)) + le32(uint32_t(loopEnd)) + le32(0) +
           le32(0);
    // Cuts or zero-fills the body: a size of 48 keeps the loop start and drops the end.
    body.resize(static_cast<size_t>(size), 0);
    return chunk("smpl", body);
}

WaveBytes& WaveBytes::raw(const Bytes& bytes) {
    content = content + bytes;
    return *this;
}

TempFile::TempFile(const Bytes& bytes) {
    // Tests of several builds may run at once: a random tag per process.
    static const std::string processTag = std::to_string(std::random_device{}());
    static std::atomic<int> serial{0};
    const auto folder = std::filesystem::temp_directory_path();
    name = (folder / ("qx_wave_test_" + processTag + "_" + std::to_string(serial++) + ".wav")).string();
    rewrite(bytes);
}

TempFile::~TempFile() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
}

void TempFile::rewrite(const Bytes& bytes) const {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name);
}
