// WaveWriter: the tool's one writer of WAVE files, the same on every build.
//
// A file is a RIFF header, a format chunk ("fmt ", with a "fact" chunk for
// float data), an optional sampler chunk ("smpl") with one loop, then the
// data chunk, last, so that only the sizes need to change when it is done.
// Nothing in it depends on the time or the machine: the same samples give
// the same bytes.
//
// Samples go either to a file, whose header is written with sizes of 0 and
// patched when finish() is called, or to a buffer in memory, whose header
// is filled in by finish() with the true sizes. A streamed file (a pipe,
// which cannot be patched afterwards) gets a header with the largest sizes
// the module plays, streamedDataBytes of data, as sox writes them: the
// module clamps a data size to the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/common/sample_quantiser.h"
#include "tools/common/tool_result.h"

namespace quillotron {

enum class WaveSampleFormat {
    pcm16,    // 16-bit integer PCM
    pcm24,    // 24-bit integer PCM
    float32,  // 32-bit IEEE float, full scale ±1.0
};

int bytesPerSample(WaveSampleFormat format);
const char* describe(WaveSampleFormat format);  // "16-bit PCM", "24-bit PCM", "32-bit float"

struct WaveLayout {
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    WaveSampleFormat format = WaveSampleFormat::float32;
};

// The data size a streamed file claims.
constexpr int64_t streamedDataBytes = 0x7FFFF000;

// The most frames a WAVE file of `layout` without extra chunks holds: its
// RIFF size is 32 bits; a streamed one, streamedDataBytes.
int64_t largestWaveFrames(const WaveLayout& layout, bool streamed = false);

// The most frames of `layout` in a WAVE file the module plays: its file
// offsets and sizes are signed 32-bit, so it reads files under 2 GiB. 64
// KiB are kept for the chunks beside the data.
int64_t largestPlayableFrames(const WaveLayout& layout);

// What makes `frames` of 16- or 24-bit PCM (`bits`) in `channels` fit a
// WAVE file the module plays: "" when they fit as they are, else the
// options of prepare that make them fit ("--bits 16", "--downmix mono" or
// both); nothing when none does.
std::optional<std::string> optionsToFitPlayableWave(int64_t frames, int32_t rate, int channels, int bits);

// A loop of the sampler chunk, as stored: the start frame and the end frame.
struct WaveLoop {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t type = 0;       // 0 forward, 1 alternating, 2 backward
    uint32_t playCount = 0;  // 0: forever
};

// The fields of a sampler chunk beside its loops.
struct SamplerFields {
    uint32_t manufacturer = 0;
    uint32_t product = 0;
    uint32_t unityNote = 60;  // middle C
    uint32_t pitchFraction = 0;
    uint32_t smpteFormat = 0;
    uint32_t smpteOffset = 0;
};

// A chunk carried into the file as it is, between the format chunk and the
// data chunk.
struct WaveChunk {
    char id[4] = {' ', ' ', ' ', ' '};
    std::vector<uint8_t> data;
};

// A "smpl" chunk: the fields, the sample period at `sampleRate`, and the
// loops in this order, their cue point IDs counted from 0. Without loops
// it holds 24 bytes of zeros where the first loop record would be.
WaveChunk samplerChunk(int32_t sampleRate, const SamplerFields& fields, const std::vector<WaveLoop>& loops);

struct WaveWriterOptions {
    std::optional<WaveLoop> loop;  // none: no sampler chunk
    bool dither = false;           // PCM from floats: TPDF dither (SampleQuantiser)
    // Written in this order before the data chunk, after the "smpl" of
    // `loop` (give no `loop` when a "smpl" is among them).
    std::vector<WaveChunk> chunks;
    // When set, finish() appends one frame more: the bytes this frame was
    // stored as (after dither and rounding, so the two are identical).
    std::optional<int64_t> repeatFrameAtEnd;
    bool streamed = false;  // a file that cannot be patched: the largest sizes, written first
};

class WaveWriter {
public:
    // A writer into memory: bytes() holds the file once finish() is done.
    explicit WaveWriter(const WaveLayout& layout, const WaveWriterOptions& options = {});
    // A writer into the file at `path`, created or truncated. `name` is the
    // file's name in messages (the final name of a temporary file).
    static Outcome<std::unique_ptr<WaveWriter>> create(const std::string& path, const std::string& name,
                                                       const WaveLayout& layout,
                                                       const WaveWriterOptions& options = {});
    // A writer into `file`, open for writing and empty; the writer closes it.
    static Outcome<std::unique_ptr<WaveWriter>> create(std::FILE* file, const std::string& name,
                                                       const WaveLayout& layout,
                                                       const WaveWriterOptions& options = {});
    ~WaveWriter();
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    // Interleaved samples, whole frames. A float file stores them as they
    // are; a PCM file quantises them (rounded, clipped, counted, dithered if
    // asked).
    Status writeFloat(std::span<const float> interleaved);
    // Interleaved integer samples within the range of a PCM format, stored
    // exactly; for copies of integer sources. Not for float files.
    Status writePcm(std::span<const int32_t> interleaved);
    // Completes the file: the sizes in its header, the pad byte of odd data;
    // a file is closed. Nothing may be written afterwards.
    Status finish();

    const WaveLayout& layout() const { return shape; }
    int64_t frames() const { return dataBytes / (int64_t{bytesPerSample(shape.format)} * shape.channels); }
    int64_t clippedSamples() const { return quantiser.clippedSamples(); }
    // The whole file of a writer into memory.
    const std::vector<uint8_t>& bytes() const { return memory; }

private:
    WaveWriter(const WaveLayout& layout, const WaveWriterOptions& options, std::FILE* file, std::string name);
    std::vector<uint8_t> header() const;
    Status append(const uint8_t* data, size_t size);
    Status store(int64_t size);
    size_t headerSize() const;
    Status failure(const std::string& reason) const;

    WaveLayout shape;
    bool streamed;
    int64_t headerAt = 0;  // where in the file the header begins
    std::vector<WaveChunk> chunks;  // the "smpl" of the options' loop first
    std::optional<int64_t> repeatFrame;
    std::vector<uint8_t> repeatBytes;  // the stored bytes of repeatFrame, once written
    SampleQuantiser quantiser;
    std::FILE* file = nullptr;  // null: into memory
    std::string name;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> encoded;  // one call's samples as bytes, kept between calls
    std::vector<int32_t> integers;
    int64_t dataBytes = 0;
    bool finished = false;
};

}  // namespace quillotron
