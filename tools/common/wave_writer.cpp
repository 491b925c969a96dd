/*
 * Writes WAVE files to a stdio file or a memory buffer, and works out how many frames of a layout
 * fit in one. Samples pass from writeFloat or writePcm into `encoded` as little-endian bytes, then
 * through store, which checks the size limits and counts dataBytes, to append, which picks file or
 * memory. header() builds the header from dataBytes: create() writes it as a placeholder and
 * finish() puts the final one in its place. Its length must not change between the two, or the
 * patch would run into the samples.
 */
#include "tools/common/wave_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "tools/common/path_checks.h"
#include "tools/common/pending_file.h"

namespace quillotron {

namespace {

constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatFloat = 3;
constexpr int64_t largestRiffSize = 0xFFFFFFFFll;

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}

void putId(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

bool isFloat(WaveSampleFormat format) { return format == WaveSampleFormat::float32; }

// The header's size: it does not depend on the data.
size_t headerBytes(const WaveLayout& layout, const std::vector<WaveChunk>& chunks) {
    // RIFF and WAVE take 12 bytes, the format chunk's header 8, its body 16 or 18, float's fact
    // chunk 12 and the data chunk's header 8: 44 bytes for PCM, 58 for float, before extra chunks.
    // It must agree with what header() emits.
    size_t size = 12 + 8 + (isFloat(layout.format) ? 18 + 12 : 16) + 8;
    for (const WaveChunk& chunk : chunks) size += 8 + chunk.data.size() + (chunk.data.size() & 1);
    return size;
}

}  // namespace

int bytesPerSample(WaveSampleFormat format) {
    switch (format) {
    case WaveSampleFormat::pcm16: return 2;
    case WaveSampleFormat::pcm24: return 3;
    case WaveSampleFormat::float32: return 4;
    }
    return 4;
}

// For 16-bit stereo that is (4294967295 - 36 - 1) / 4 = 1073741814 frames. Extra chunks are not
// counted here; store() checks again with the real header size.
int64_t largestWaveFrames(const WaveLayout& layout, bool streamed) {
    const int64_t frameBytes = int64_t{bytesPerSample(layout.format)} * layout.channels;
    if (streamed) return streamedDataBytes / frameBytes;
    // The RIFF size counts everything after its own 8 bytes, and a pad byte.
    return (largestRiffSize - (int64_t(headerBytes(layout, {})) - 8) - 1) / frameBytes;
}

int64_t largestPlayableFrames(const WaveLayout& layout) {
    constexpr int64_t playableFileBytes = 0x7FFFFFFF;
    constexpr int64_t chunkRoom = 65536;
    return (playableFileBytes - chunkRoom) / (int64_t{bytesPerSample(layout.format)} * layout.channels);
}

// Tries the options in a fixed order and returns the first that fits, fewer bits before fewer
// channels. For 24-bit stereo, 400000000 frames give "--bits 16" (the limit is 536854527),
// 600000000 give "--downmix mono" (715806037) and 800000000 need both (1073709055). An empty
// string means no option is needed, which callers must tell apart from nullopt.
std::optional<std::string> optionsToFitPlayableWave(int64_t frames, int32_t rate, int channels, int bits) {
    const auto fits = [&](int depth, int count) {
        return frames <= largestPlayableFrames(
                             WaveLayout{rate, count, depth == 24 ? WaveSampleFormat::pcm24 : WaveSampleFormat::pcm16});
    };
    if (fits(bits, channels)) return std::string();
    if (bits == 24 && fits(16, channels)) return std::string("--bits 16");
    if (channels == 2 && fits(bits, 1)) return std::string("--downmix mono");
    if (channels == 2 && bits == 24 && fits(16, 1)) return std::string("--bits 16 --downmix mono");
    return std::nullopt;
}

const char* describe(WaveSampleFormat format) {
    switch (format) {
    case WaveSampleFormat::pcm16: return "16-bit PCM";
    case WaveSampleFormat::pcm24: return "24-bit PCM";
    case WaveSampleFormat::float32: return "32-bit float";
    }
    return "";
}

WaveWriter::WaveWriter(const WaveLayout& layout, const WaveWriterOptions& options)
    : WaveWriter(layout, options, nullptr, "-") {}

// A writer without an output is not streamed whatever the options ask, so that header() gives a
// memory file its true sizes.
WaveWriter::WaveWriter(const WaveLayout& layout, const WaveWriterOptions& options, std::FILE* output,
                       std::string fileName)
    : shape(layout),
      streamed(options.streamed && output != nullptr),
      chunks(options.chunks),
      repeatFrame(options.repeatFrameAtEnd),
      quantiser(layout.format == WaveSampleFormat::pcm24 ? 24 : 16, options.dither),
      file(output),
      name(std::move(fileName)) {
    // The sampler chunk has to be in `chunks` before headerSize() is taken, since that counts it.
    // The zeros hold the header's place in memory, so samples can be appended straight after them.
    if (options.loop) chunks.insert(chunks.begin(), samplerChunk(shape.sampleRate, {}, {*options.loop}));
    if (file == nullptr) memory.assign(headerSize(), 0);
}

size_t WaveWriter::headerSize() const { return headerBytes(shape, chunks); }

Outcome<std::unique_ptr<WaveWriter>> WaveWriter::create(const std::string& path, const std::string& name,
                                                        const WaveLayout& layout, const WaveWriterOptions& options) {
    return create(openForWriting(path, "wb"), name, layout, options);
}

Outcome<std::unique_ptr<WaveWriter>> WaveWriter::create(std::FILE* file, const std::string& name,
                                                        const WaveLayout& layout, const WaveWriterOptions& options) {
    if (file == nullptr) return cannotWrite(name, plainReason(errno));
    // Closed if the writer cannot be made (memory): an open file cannot be
    // removed on Windows, and its pending name would stay behind.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(file, std::fclose);
    // The writer takes over the file in its constructor, so `owned` lets go right after it; from
    // here a failed header write closes the file through the destructor.
    std::unique_ptr<WaveWriter> writer(new WaveWriter(layout, options, file, name));
    owned.release();
    // finish() seeks back to this position to patch the header. ftell gives -1 on failure, which
    // becomes 0, the start of the file.
    if (!writer->streamed) writer->headerAt = std::max<int64_t>(0, std::ftell(file));
    const std::vector<uint8_t> start = writer->header();
    if (Status status = writer->append(start.data(), start.size()); !status) return status.error();
    return writer;
}

// Closes a file that finish() has not closed, without patching it: an unstreamed one keeps the
// header sizes written for no data.
WaveWriter::~WaveWriter() {
    if (file != nullptr) std::fclose(file);
}

WaveChunk samplerChunk(int32_t sampleRate, const SamplerFields& fields, const std::vector<WaveLoop>& loops) {
    WaveChunk chunk;
    std::memcpy(chunk.id, "smpl", 4);
    std::vector<uint8_t>& out = chunk.data;
    put32(out, fields.manufacturer);
    put32(out, fields.product);
    // Rounded to whole nanoseconds: 44100 Hz gives 22675.7, stored as 22676. The rate must be
    // above 0.
    put32(out, static_cast<uint32_t>(std::lround(1e9 / sampleRate)));  // sample period, ns
    put32(out, fields.unityNote);
    put32(out, fields.pitchFraction);
    put32(out, fields.smpteFormat);
    put32(out, fields.smpteOffset);
    put32(out, static_cast<uint32_t>(loops.size()));
    // A reader that takes a loop record whatever the count (as the module
    // does) finds one of zeros, no loop, instead of the bytes that follow:
    // without loops, 24 bytes of sampler data, all 0, stand in its place.
    put32(out, loops.empty() ? 24 : 0);
    for (size_t i = 0; i < loops.size(); ++i) {
        put32(out, static_cast<uint32_t>(i));  // cue point id
        put32(out, loops[i].type);
        put32(out, loops[i].start);
        put32(out, loops[i].end);
        put32(out, 0);  // fraction
        put32(out, loops[i].playCount);
    }
    if (loops.empty()) out.resize(out.size() + 24, 0);
    return chunk;
}

std::vector<uint8_t> WaveWriter::header() const {
    const int64_t claimed = streamed ? streamedDataBytes : dataBytes;
    const bool pad = (claimed & 1) != 0;
    const size_t before = headerSize();
    const uint32_t sampleBytes = static_cast<uint32_t>(bytesPerSample(shape.format));
    const uint32_t blockAlign = sampleBytes * static_cast<uint32_t>(shape.channels);
    std::vector<uint8_t> out;
    out.reserve(before);
    putId(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes but counts the pad byte, while the data
    // chunk's size below does not. One frame of 24-bit mono has 3 data bytes: the RIFF size is 44
    // - 8 + 3 + 1 = 40 and the data size 3.
    put32(out, static_cast<uint32_t>(before - 8 + claimed + (pad ? 1 : 0)));
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, isFloat(shape.format) ? 18 : 16);
    put16(out, isFloat(shape.format) ? formatFloat : formatPcm);
    put16(out, static_cast<uint32_t>(shape.channels));
    put32(out, static_cast<uint32_t>(shape.sampleRate));
    put32(out, static_cast<uint32_t>(shape.sampleRate) * blockAlign);
    put16(out, blockAlign);
    put16(out, sampleBytes * 8);
    if (isFloat(shape.format)) {
        put16(out, 0);  // no extension
        putId(out, "fact");
        put32(out, 4);
        put32(out, static_cast<uint32_t>(claimed / blockAlign));
    }
    for (const WaveChunk& chunk : chunks) {
        putId(out, chunk.id);
        put32(out, static_cast<uint32_t>(chunk.data.size()));
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        if ((chunk.data.size() & 1) != 0) out.push_back(0);
    }
    putId(out, "data");
    put32(out, static_cast<uint32_t>(claimed));
    return out;
}

Status WaveWriter::failure(const std::string& reason) const { return cannotWrite(name, reason); }

Status WaveWriter::append(const uint8_t* data, size_t size) {
    if (file == nullptr) {
        memory.insert(memory.end(), data, data + size);
        return {};
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) return failure(plainReason(errno));
    return {};
}

Status WaveWriter::writeFloat(std::span<const float> interleaved) {
    if (finished) return failure("the file is already complete");
    if (!isFloat(shape.format)) {
        integers.resize(interleaved.size());
        quantiser.quantise(interleaved, integers);
        return writePcm(integers);
    }
    const int64_t size = static_cast<int64_t>(interleaved.size()) * 4;
    encoded.resize(static_cast<size_t>(size));
    for (size_t i = 0; i < interleaved.size(); ++i) {
        uint32_t bits = 0;
        // Copies the float's bit pattern, so that the shifts below store it low byte first
        // whatever the machine's byte order.
        std::memcpy(&bits, &interleaved[i], sizeof bits);
        for (int k = 0; k < 4; ++k) encoded[4 * i + k] = static_cast<uint8_t>(bits >> (8 * k));
    }
    return store(size);
}

// Appends the `size` bytes of `encoded`, keeping the repeated frame's bytes
// as they pass.
Status WaveWriter::store(int64_t size) {
    if (streamed && dataBytes + size > streamedDataBytes) return failure("a WAVE stream holds at most 2 GiB of data");
    if (int64_t(headerSize()) - 8 + dataBytes + size + 1 > largestRiffSize)
        return failure("a WAVE file holds at most 4 GiB");
    const int64_t frameBytes = int64_t{bytesPerSample(shape.format)} * shape.channels;
    if (repeatFrame && repeatBytes.empty()) {
        // The repeated frame's offset within this call's bytes. With frame 100 of 16-bit stereo
        // and 64 frames a call, the first call gets 400, beyond its 256 bytes; the second gets 400
        // - 256 = 144 and copies 4 bytes. A frame split between two calls would not be caught,
        // hence the rule of whole frames. If the frame is never written, finish() adds nothing.
        const int64_t at = *repeatFrame * frameBytes - dataBytes;
        if (at >= 0 && at + frameBytes <= size)
            repeatBytes.assign(encoded.begin() + at, encoded.begin() + at + frameBytes);
    }
    if (Status status = append(encoded.data(), static_cast<size_t>(size)); !status) return status;
    dataBytes += size;
    return {};
}

Status WaveWriter::writePcm(std::span<const int32_t> interleaved) {
    if (finished) return failure("the file is already complete");
    if (isFloat(shape.format)) return failure("integer samples need a PCM format");
    const int width = bytesPerSample(shape.format);
    const int64_t size = static_cast<int64_t>(interleaved.size()) * width;
    encoded.resize(static_cast<size_t>(size));
    uint8_t* out = encoded.data();
    // A loop for each width, so that the compiler unrolls the bytes.
    auto encode = [&]<int bytes>() {
        for (const int32_t sample : interleaved) {
            // Unsigned, so the shifts take two's complement bytes: -2 becomes FE FF in 16 bits.
            // Higher bits of a sample beyond the format's range are dropped.
            const uint32_t bits = static_cast<uint32_t>(sample);
            for (int k = 0; k < bytes; ++k) *out++ = static_cast<uint8_t>(bits >> (8 * k));
        }
    };
    if (width == 2) encode.template operator()<2>();
    else encode.template operator()<3>();
    return store(size);
}

Status WaveWriter::finish() {
    if (finished) return {};
    if (!repeatBytes.empty()) {
        // store() writes what `encoded` holds, so the kept bytes go there first. Clearing both
        // members keeps the frame from being appended twice. This comes before the pad and the
        // header, which depend on the final dataBytes.
        encoded = repeatBytes;
        repeatBytes.clear();
        repeatFrame.reset();
        if (Status status = store(static_cast<int64_t>(encoded.size())); !status) return status;
    }
    finished = true;
    // Only the header's RIFF size accounts for this byte; dataBytes stays odd, so frames() is
    // unaffected.
    if ((dataBytes & 1) != 0) {
        const uint8_t pad = 0;
        if (Status status = append(&pad, 1); !status) return status;
    }
    const std::vector<uint8_t> start = header();
    if (file == nullptr) {
        std::copy(start.begin(), start.end(), memory.begin());
        return {};
    }
    // A streamed file's header is final from the start: it is only flushed.
    const bool written = streamed ? std::fflush(file) == 0
                                  : std::fseek(file, static_cast<long>(headerAt), SEEK_SET) == 0 &&
                                        std::fwrite(start.data(), 1, start.size(), file) == start.size();
    // Kept before fclose, which may change errno.
    const int reason = errno;
    // Closing flushes buffered samples, so a full disk may show only here. The null pointer then
    // keeps the destructor from closing the file twice.
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!written) return failure(plainReason(reason));
    if (!closed) return failure(plainReason(errno));
    return {};
}

}  // namespace quillotron
