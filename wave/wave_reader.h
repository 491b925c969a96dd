// WaveReader: the reader of one RIFF/WAVE file of 16- or 24-bit PCM frames,
// mono or stereo. openFile checks the file and finds its chunks; afterwards
// countFrames, seekFrame and readFrames serve the sample window.
#pragma once

#include <cstdint>

#include "wave/byte_source.h"
#include "wave/frame_decoder.h"
#include "wave/wave_file.h"

// Result codes of WaveReader::openFile.
enum WaveOpenResult : int32_t {
    waveOpenOk = 0,             // format accepted and data chunk found
    waveOpenCannotOpen = 1,     // the file cannot be opened
    waveOpenNotRiffWave = 2,    // the first 12 bytes are not "RIFF", size, "WAVE"
    waveOpenBadFormat = 3,      // a format chunk was met and not accepted (also: rate 0)
    waveOpenMissingChunks = 4,  // data before format, or the list ended first
    waveOpenHeaderReadFailed = 5,  // the read of a chunk header failed
};

// How the last readFrames ended, besides the frames it delivered.
enum class WaveReadEnd : int32_t {
    asCounted,  // every byte asked for arrived, or the read stopped at the end of the data as counted
    failed,     // the file reported an error: nothing was delivered
    cutShort,   // the file ended before the end of the data as countFrames counted it
};

struct ChunkHeader {
    uint32_t chunkId;   // four characters as one little-endian word
    int32_t chunkSize;  // bytes of data, without the pad byte of an odd size
};

// The first 40 bytes of the format chunk.
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channelCount;
    uint32_t samplesPerSecond;
    uint32_t bytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extensionSize;
    uint16_t validBits;
    uint32_t channelMask;
    uint32_t subFormat[4];
};
static_assert(sizeof(WaveFormat) == 40, "format chunk prefix");

// The first 64 bytes of the sampler chunk.
struct WaveSampler {
    // Of the fixed part only the loop count is read.
    uint32_t manufacturer;
    uint32_t product;
    uint32_t samplePeriod;
    uint32_t midiUnityNote;
    uint32_t midiPitchFraction;
    uint32_t smpteFormat;
    uint32_t smpteOffset;
    uint32_t sampleLoopCount;  // 0: the chunk holds no loop
    uint32_t samplerDataSize;
    // Of the first loop record only the start and the end are read.
    uint32_t firstLoopCuePoint;
    uint32_t firstLoopType;
    int32_t firstLoopStart;  // first frame of the loop
    int32_t firstLoopEnd;    // last frame of the loop
    uint32_t firstLoopFraction;
    uint32_t firstLoopPlayCount;
    uint32_t spare;  // the 4 bytes after the first loop record
};
static_assert(sizeof(WaveSampler) == 64, "sampler chunk prefix");

class WaveReader {
public:
    WaveReader();
    virtual ~WaveReader();  // virtual, though nothing derives from the reader
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    // Opens and checks the file. Called once per reader.
    WaveOpenResult openFile(const char* fileName);
    // The same for bytes from another source (memory, in tests and fuzzing),
    // which must outlive the reader.
    WaveOpenResult openSource(ByteSource source);
    // Whole frames in the data chunk, as far as the file holds them; 0 on
    // any failure. Seeks to the data chunk's header, re-reads it and seeks back.
    int32_t countFrames();
    // Moves the file pointer to the first byte of frame `frame`; returns the
    // new byte offset (callers ignore it).
    int32_t seekFrame(int32_t frame);
    // Decodes up to `frames` frames at the file pointer into left and right;
    // returns the number of whole frames written to each (0 at the end, and
    // when the read fails).
    int32_t readFrames(float* left, float* right, int32_t frames);
    // How the last readFrames ended: a failed read and a file that holds
    // less than it did at the count both deliver fewer frames than asked.
    WaveReadEnd lastReadEnd() const { return readEnd; }
    // After a read that was cut short: the whole frames of the data chunk
    // the file holds now, counted as countFrames counts them.
    int32_t framesHeld() const;

    const WaveFormat& formatRecord() const { return format; }
    const WaveSampler& samplerRecord() const { return sampler; }
    bool isOpen() const { return mode == 0; }

    // The decoder's scale factors, for the reader's users.
    static constexpr float factor16 = ::factor16;
    static constexpr float factor24 = ::factor24;

private:
    using Decoder = int32_t (WaveReader::*)(float* left, float* right, int32_t frames);
    int32_t readFrames16(float* left, float* right, int32_t frames);
    int32_t readFrames24(float* left, float* right, int32_t frames);

    WaveOpenResult checkOpened();
    WaveOpenResult walkChunks();
    void readSampler(const ChunkHeader& header);
    // Reads the block of `frames` frames at the file pointer into `buffer`;
    // the number of its bytes that lie before dataEnd, or -1 when nothing can
    // be decoded.
    template <typename Sample>
    int64_t readBlock(Sample*& buffer, int32_t frames);
    // Makes `buffer` hold at least `request` bytes; false when it cannot.
    template <typename Sample>
    bool reserveBlock(Sample*& buffer, int64_t request);

    WaveFile fileHandle;        // the open file
    uint32_t riffHeader[3]{};   // "RIFF", size, "WAVE"
    ChunkHeader fmtHeader{};    // chunkId "fmt " once a format chunk was met; never read
    WaveFormat format{};
    ChunkHeader smplHeader{};   // chunkId "smpl" once one was read; never read
    WaveSampler sampler{};
    ChunkHeader dataHeader{};   // chunkId "data" once found
    int16_t* buffer16 = nullptr;  // raw block of readFrames16
    uint8_t* buffer24 = nullptr;  // raw block of readFrames24
    int32_t bufferBytes = 0;      // byte size of the block last requested; never read
    int32_t bufferCapacity = 0;   // bytes the raw block holds
    int64_t dataStart = 0;        // file offset of the first sample byte
    int64_t dataEnd = 0;          // file offset just past the sample data
    int64_t countedEnd = 0;       // file offset just past the bytes countFrames counted; 0 before a count
    int64_t fileEnd = 0;          // where the file ended, after a read that was cut short
    WaveReadEnd readEnd = WaveReadEnd::asCounted;
    int32_t mode = 2;             // 2: no file; 0: file open for reading
    Decoder decoder = nullptr;
};
