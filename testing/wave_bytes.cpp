/*
 * Builds WAVE files byte by byte in memory and moves such bytes to and from disk. Small encoders
 * turn numbers into little-endian bytes, the chained WaveBytes calls append them to one growing
 * buffer in call order, and fitRiffSize then writes the real length into the header, so it belongs
 * after the last append. A chunk's declared size is kept apart from its data, which lets a header
 * disagree with the bytes behind it.
 */
#include "testing/wave_bytes.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace wavebytes {

namespace {

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes fourCc(const char* id) { return Bytes(id, id + 4); }

// A size as the 32-bit field declares it; a negative one means the default.
uint32_t declared(int64_t declaredSize, size_t dataSize) {
    // Zero is taken literally: 0 declared over 10 bytes of data stays 0, while -1 gives 10.
    return static_cast<uint32_t>(declaredSize < 0 ? int64_t(dataSize) : declaredSize);
}

}  // namespace

Bytes le16(uint32_t value) { return {uint8_t(value), uint8_t(value >> 8)}; }

Bytes le32(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

Bytes pcm16(const std::vector<int32_t>& samples) {
    Bytes out;
    for (int32_t s : samples) append(out, le16(static_cast<uint32_t>(s)));
    return out;
}

// Keeps the low three bytes of the two's complement value: -2 becomes FE FF FF.
Bytes pcm24(const std::vector<int32_t>& samples) {
    Bytes out;
    for (int32_t s : samples) {
        const auto u = static_cast<uint32_t>(s);
        out.insert(out.end(), {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16)});
    }
    return out;
}

// The left side comes by value, so a chain of + passes one buffer along. Bytes is a std::vector,
// so argument-dependent lookup does not find this operator from outside the namespace.
Bytes operator+(Bytes a, const Bytes& b) {
    append(a, b);
    return a;
}

WaveBytes::WaveBytes(const char* form) { content = fourCc("RIFF") + le32(0x7FFFFFF0u) + fourCc(form); }

WaveBytes& WaveBytes::chunk(const char* id, const Bytes& data, int64_t declaredSize, bool pad) {
    append(content, fourCc(id));
    append(content, le32(declared(declaredSize, data.size())));
    append(content, data);
    // The pad depends on the real length, not the declared one, and the size field does not count
    // it.
    if (pad && data.size() % 2 == 1) content.push_back(0);
    return *this;
}

WaveBytes& WaveBytes::chunkWithId(uint32_t id, const Bytes& data, int64_t declaredSize) {
    append(content, le32(id));
    append(content, le32(declared(declaredSize, data.size())));
    append(content, data);
    return *this;
}

WaveBytes& WaveBytes::fmt(const FormatFields& f) {
    // The defaults give 2 * 16 / 8 = 4 bytes a frame and so 176400 bytes a second; an overridden
    // value changes both fields.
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
        // The 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
        // With the 16 plain bytes and the count itself that makes 40.
        body = body + le16(22) + le16(valid) + le32(f.channelMask) + guid;
    }
    return chunk("fmt ", body);
}

WaveBytes& WaveBytes::data(const Bytes& samples, int64_t declaredSize) {
    return chunk("data", samples, declaredSize);
}

WaveBytes& WaveBytes::smpl(uint32_t loopCount, int32_t loopStart, int32_t loopEnd, int32_t size,
                           const SamplerFields& fields) {
    Bytes body;
    const uint32_t fixed[9] = {0, 0, fields.samplePeriod, fields.unityNote, 0, 0, 0, loopCount, 0};
    for (uint32_t v : fixed) append(body, le32(v));
    body = body + le32(0) + le32(0) + le32(uint32_t(loopStart)) + le32(uint32_t(loopEnd)) + le32(0) +
           le32(0);
    // Cuts or zero-fills the 60 bytes built above: a size of 36 drops the loop record, though
    // loopCount still declares it.
    body.resize(static_cast<size_t>(size), 0);
    return chunk("smpl", body);
}

WaveBytes& WaveBytes::raw(const Bytes& bytes) {
    append(content, bytes);
    return *this;
}

WaveBytes& WaveBytes::fitRiffSize() {
    // The tag and the size field, 8 bytes together, do not count.
    const auto riffSize = static_cast<uint32_t>(content.size() - 8);
    for (size_t b = 0; b < 4; ++b) content[4 + b] = static_cast<uint8_t>(riffSize >> (8 * b));
    return *this;
}

Bytes rf64PcmHeader(int64_t frames, uint16_t channels, uint32_t rate, uint16_t bits) {
    const auto tag = [](const char* text) { return Bytes(text, text + 4); };
    const auto le64 = [](uint64_t value) { return le32(uint32_t(value)) + le32(uint32_t(value >> 32)); };
    const uint32_t frameBytes = uint32_t{channels} * (bits / 8u);
    // Widened before the multiplication, so the product may pass 32 bits. The header is 80 bytes,
    // 72 of them after the RIFF size: 1000 stereo frames of 24 bits give 6000 here and 6072 there.
    const uint64_t data = uint64_t(frames) * frameBytes;
    return tag("RF64") + le32(0xFFFFFFFF) + tag("WAVE") + tag("ds64") + le32(28) + le64(data + 72) + le64(data) +
           le64(uint64_t(frames)) + le32(0) + tag("fmt ") + le32(16) + le16(1) + le16(channels) + le32(rate) +
           le32(rate * frameBytes) + le16(frameBytes) + le16(bits) + tag("data") + le32(0xFFFFFFFF);
}

Bytes pcmWaveBytes(const PcmWave& w) {
    const int32_t bytesPerSample = w.bits / 8;
    // Passed to fmt because its default divides later: 12 bits in stereo are 1 byte a sample and 2
    // a frame here, where fmt would compute 3.
    const int32_t blockAlign = bytesPerSample * w.channels;
    Bytes samples;
    if (w.frames > 0 && blockAlign > 0) samples.reserve(size_t(w.frames) * size_t(blockAlign));
    for (int32_t f = 0; f < w.frames; ++f) {
        for (int32_t c = 0; c < w.channels; ++c) {
            const auto v = static_cast<uint32_t>(w.sample ? w.sample(f, c) : 0);
            for (int32_t b = 0; b < bytesPerSample; ++b) samples.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
    // The claim wraps as the 32-bit field does.
    const auto claimed = static_cast<uint32_t>(static_cast<int64_t>(samples.size()) +
                                               int64_t{w.claimedExtraFrames} * blockAlign);

    WaveBytes file;
    file.fmt({.channelCount = static_cast<uint16_t>(w.channels),
              .samplesPerSecond = static_cast<uint32_t>(w.sampleRate),
              .bitsPerSample = static_cast<uint16_t>(w.bits),
              .blockAlign = blockAlign});
    // The claim is unsigned, so it widens to zero or more and never selects the default size. Ten
    // stereo 16-bit frames with 5 extra claim 60 bytes over 40.
    file.data(samples, claimed);
    if (w.hasLoop && w.claimedExtraFrames == 0) file.smpl(1, w.loopStart, w.loopEnd, 60, blankSampler);
    return file.fitRiffSize().bytes();
}

Bytes readBytes(const std::string& path) {
    Bytes bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return bytes;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(in);
    return bytes;
}

bool writeBytes(const std::string& path, const Bytes& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // The close stands first so that it runs even after a short write; its result counts because
    // buffered bytes may fail to reach the disk only then.
    return std::fclose(out) == 0 && written;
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
    // With an error code, a failed removal is dropped; an exception leaving the destructor would
    // end the program.
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
}

void TempFile::rewrite(const Bytes& bytes) const {
    if (!writeBytes(name, bytes)) throw std::runtime_error("cannot write " + name);
}

}  // namespace wavebytes
