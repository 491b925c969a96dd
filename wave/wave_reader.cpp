#include "wave/wave_reader.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>

#include "wave/frame_decoder.h"


namespace {

constexpr uint32_t fourCc(const char (&id)[5]) {
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 |
           uint32_t(uint8_t(id[2])) << 16 | uint32_t(uint8_t(id[3])) << 24;
}

constexpr uint32_t riffId = fourCc("RIFF");
constexpr uint32_t waveId = fourCc("WAVE");
constexpr uint32_t fmtId = fourCc("fmt ");
constexpr uint32_t dataId = fourCc("data");
constexpr uint32_t smplId = fourCc("smpl");
static_assert(fmtId == 0x20746D66u && dataId == 0x61746164u && smplId == 0x6C706D73u);

constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatExtensible = 0xFFFE;
// {00000001-0000-0010-8000-00AA00389B71} as four little-endian words.
constexpr uint32_t pcmSubFormat[4] = {0x00000001u, 0x00100000u, 0xAA000080u, 0x719B3800u};

constexpr int64_t riffHeaderBytes = 12;
constexpr int64_t chunkHeaderBytes = 8;
// The loop points end at byte 52 of the sampler chunk's data.
constexpr int32_t samplerBytesWithFirstLoop = 52;
// The frames of a full window refill: the raw block's first capacity.
constexpr int64_t fullBlockFrames = 1024;

// The offset just past a chunk's data and its pad byte.
int64_t chunkEnd(int64_t dataOffset, int32_t chunkSize) {
    return dataOffset + chunkSize + (chunkSize & 1);
}

bool isPcmSubFormat(const WaveFormat& format) {
    for (int i = 0; i < 4; ++i)
        if (format.subFormat[i] != pcmSubFormat[i]) return false;
    return true;
}

bool isPcmTag(const WaveFormat& format) {
    if (format.formatTag == formatPcm) return true;
    return format.formatTag == formatExtensible && isPcmSubFormat(format) &&
           format.validBits == format.bitsPerSample;
}

}  // namespace

WaveReader::WaveReader() = default;

WaveReader::~WaveReader() {
    if (mode == 0) fileHandle.close();
    delete[] buffer16;
    delete[] buffer24;
}

WaveOpenResult WaveReader::openFile(const char* fileName) {
    if (!fileName || !fileHandle.open(fileName)) return waveOpenCannotOpen;
    return checkOpened();
}

WaveOpenResult WaveReader::openSource(ByteSource source) {
    fileHandle.open(source);
    return checkOpened();
}

WaveOpenResult WaveReader::checkOpened() {
    mode = 0;
    // A short read leaves the bytes not read as they were (zero).
    fileHandle.read(riffHeader, riffHeaderBytes);
    if (riffHeader[0] != riffId || riffHeader[2] != waveId) return waveOpenNotRiffWave;
    const WaveOpenResult code = walkChunks();
    fileHandle.seekTo(dataStart);
    return code;
}

// Walks the chunk list from byte 12. The position of each header is tracked
// here and every move is absolute, so a failed move makes the next header
// read fail rather than read from somewhere else.
WaveOpenResult WaveReader::walkChunks() {
    bool haveFormat = false;
    bool haveData = false;
    bool haveSampler = false;
    int64_t headerOffset = riffHeaderBytes;
    for (;;) {
        if (haveFormat && haveData && haveSampler) return waveOpenOk;
        ChunkHeader header{};
        const int64_t got = fileHandle.read(&header, chunkHeaderBytes);
        if (got < 0) return waveOpenHeaderReadFailed;
        if (got < chunkHeaderBytes || static_cast<int32_t>(header.chunkId) <= 0 ||
            header.chunkSize <= 0)
            return haveFormat && haveData ? waveOpenOk : waveOpenMissingChunks;

        const int64_t dataOffset = headerOffset + chunkHeaderBytes;
        headerOffset = chunkEnd(dataOffset, header.chunkSize);
        switch (header.chunkId) {
        case fmtId:
            fmtHeader = header;
            haveFormat = true;
            fileHandle.read(&format, sizeof format);
            fileHandle.seekTo(headerOffset);
            if (!isPcmTag(format)) return waveOpenBadFormat;
            if (format.channelCount != 1 && format.channelCount != 2) return waveOpenBadFormat;
            if (format.bitsPerSample == 16)
                decoder = &WaveReader::readFrames16;
            else if (format.bitsPerSample == 24)
                decoder = &WaveReader::readFrames24;
            else
                return waveOpenBadFormat;
            // A rate of 0 gives no time base: nothing could be played from it.
            if (format.samplesPerSecond == 0) return waveOpenBadFormat;
            break;
        case dataId:
            if (!haveFormat) return waveOpenMissingChunks;
            dataHeader = header;
            haveData = true;
            dataStart = dataOffset;
            dataEnd = dataOffset + header.chunkSize;
            fileHandle.seekTo(headerOffset);
            break;
        case smplId:
            readSampler(header);
            haveSampler = true;
            if (haveFormat && haveData) return waveOpenOk;
            fileHandle.seekTo(headerOffset);
            break;
        default:
            fileHandle.seekTo(headerOffset);
            break;
        }
    }
}

// The sampler chunk's first 64 bytes, whatever its size. A chunk that
// declares no loop, or is too short to hold the first loop's points, has no
// loop: the bytes read there belong to whatever follows the chunk.
void WaveReader::readSampler(const ChunkHeader& header) {
    smplHeader = header;
    fileHandle.read(&sampler, sizeof sampler);
    if (sampler.sampleLoopCount == 0 || header.chunkSize < samplerBytesWithFirstLoop) {
        sampler.firstLoopStart = 0;
        sampler.firstLoopEnd = 0;
    }
}

// Seeks back to the header of the data chunk that openFile chose and re-reads
// it, so that the count always belongs to the bounds used for reading, then
// puts the file pointer back where it stood. The count covers only the bytes
// the file holds now: a data chunk written to a pipe claims far more than
// follows it, and counting the claim would make the player wait through a
// silence that long. When the size cannot be learnt the claim is counted.
int32_t WaveReader::countFrames() {
    if (mode == 0 && dataStart >= chunkHeaderBytes) {
        const int64_t noted = fileHandle.seekBy(0);
        ChunkHeader header{};
        if (fileHandle.seekTo(dataStart - chunkHeaderBytes) < 0 ||
            fileHandle.read(&header, chunkHeaderBytes) != chunkHeaderBytes ||
            header.chunkId != dataId)
            return 0;
        dataHeader = header;
        dataEnd = dataStart + header.chunkSize;
        fileHandle.seekTo(noted);
    }
    if (format.blockAlign == 0 || dataHeader.chunkSize <= 0) return 0;
    int64_t bytes = dataHeader.chunkSize;
    if (mode == 0) {
        const int64_t fileSize = fileHandle.size();
        if (fileSize >= 0) bytes = std::min(bytes, std::max<int64_t>(0, fileSize - dataStart));
    }
    countedEnd = dataStart + bytes;
    return static_cast<int32_t>(bytes / format.blockAlign);
}

int32_t WaveReader::framesHeld() const {
    if (format.blockAlign == 0) return 0;
    const int64_t bytes = std::max<int64_t>(0, std::min(fileEnd, dataEnd) - dataStart);
    return static_cast<int32_t>(std::min<int64_t>(bytes / format.blockAlign, INT32_MAX));
}

int32_t WaveReader::seekFrame(int32_t frame) {
    const int64_t target = dataStart + int64_t{frame} * format.blockAlign;
    if (mode != 0) return static_cast<int32_t>(target);
    return static_cast<int32_t>(fileHandle.seekTo(target));
}

int32_t WaveReader::readFrames(float* left, float* right, int32_t frames) {
    readEnd = WaveReadEnd::asCounted;
    if (!decoder) return 0;
    return (this->*decoder)(left, right, frames);
}

// The raw block is allocated once, for a full window of frames whatever the
// first request, and serves every request that fits, so that refills of 1024
// and 1023 frames, in any order, allocate nothing. Only a larger request
// allocates; when that fails the old block and its capacity stay.
template <typename Sample>
bool WaveReader::reserveBlock(Sample*& buffer, int64_t request) {
    if (buffer && request <= bufferCapacity) return true;
    const int64_t bytes = std::max(request, int64_t{format.blockAlign} * fullBlockFrames);
    const std::size_t elements = static_cast<std::size_t>((bytes + sizeof(Sample) - 1) / sizeof(Sample));
    Sample* grown = new (std::nothrow) Sample[elements];
    if (!grown) return false;
    delete[] buffer;
    buffer = grown;
    bufferCapacity = static_cast<int32_t>(bytes);
    return true;
}

template <typename Sample>
int64_t WaveReader::readBlock(Sample*& buffer, int32_t frames) {
    if (mode != 0 || format.blockAlign == 0 || frames <= 0) return -1;
    const int64_t request = int64_t{format.blockAlign} * frames;
    if (request > INT32_MAX) return -1;
    if (!reserveBlock(buffer, request)) return -1;
    bufferBytes = static_cast<int32_t>(request);
    const int64_t got = fileHandle.read(buffer, request);
    if (got < 0) {
        readEnd = WaveReadEnd::failed;
        return -1;
    }
    const int64_t after = fileHandle.seekBy(0);
    if (after < 0) return -1;
    // A read comes up short only where the file ends: before the bytes the
    // count found, the file has lost some since. It ends where the read
    // stopped; a read that found nothing at all knows only that it ends at
    // or before the read's start, and the size says where.
    if (got < request && after < countedEnd) {
        readEnd = WaveReadEnd::cutShort;
        fileEnd = after;
        if (got == 0) {
            const int64_t size = fileHandle.size();
            if (size >= 0 && size < after) fileEnd = size;
        }
    }
    const int64_t beforeEnd = dataEnd - (after - got);
    if (beforeEnd <= 0) return 0;
    return got < beforeEnd ? got : beforeEnd;
}

int32_t WaveReader::readFrames16(float* left, float* right, int32_t frames) {
    const int64_t valid = readBlock(buffer16, frames);
    const FrameLayout layout{format.blockAlign, format.channelCount};
    const int32_t whole = wholeFrames(valid, layout, 2, frames);
    decodeFrames16(reinterpret_cast<const uint8_t*>(buffer16), layout, whole, left, right);
    return whole;
}

int32_t WaveReader::readFrames24(float* left, float* right, int32_t frames) {
    const int64_t valid = readBlock(buffer24, frames);
    const FrameLayout layout{format.blockAlign, format.channelCount};
    const int32_t whole = wholeFrames(valid, layout, 3, frames);
    decodeFrames24(buffer24, layout, whole, left, right);
    return whole;
}
