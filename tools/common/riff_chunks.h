// RiffChunks: the chunk headers of a RIFF or RF64 file, one after another,
// for the tool's walks of WAVE files (the diagnosis, the reordering of data
// before format, the loop of an RF64 file). It reads headers only and knows
// no rule of the module's: where a walk stops is the walk's own affair.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/loop_edit.h"
#include "wave/wave_file.h"
#include "tools/common/unicode_text.h"

namespace quillotron {

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// A chunk ID as the one little-endian word it is stored as.
constexpr uint32_t fourCc(const char (&id)[5]) {
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
           uint32_t(uint8_t(id[3])) << 24;
}

// A file read at absolute offsets; a read past its end delivers fewer
// bytes. It is opened as the module opens it, so that a file the module
// plays (one named with MAX_PATH characters or more on Windows, say) is read
// here too.
class RiffFile {
public:
    // `path` in the tool's text (UTF-8), opened by the name the host would
    // hand the module.
    explicit RiffFile(const std::string& path) : opened(file.open(hostPathOf(path).c_str())) {}
    bool ok() const { return opened; }
    // 0 when it cannot be learnt.
    int64_t size() const { return opened ? std::max<int64_t>(file.size(), 0) : 0; }
    // The bytes read, fewer than `count` (or 0) at the end of the file.
    int64_t readAt(int64_t offset, void* buffer, int64_t count) {
        if (!opened || file.seekTo(offset) < 0) return 0;
        return std::max<int64_t>(file.read(buffer, count), 0);
    }

private:
    WaveFile file;
    bool opened;
};

struct RiffChunk {
    uint32_t id = 0;
    uint32_t sizeField = 0;  // the header's 32-bit size, as stored
    uint64_t size = 0;       // sizeField, or for RF64's data chunk the 64-bit size of "ds64"
    int64_t offset = 0;      // of the header

    bool is(const char (&name)[5]) const { return id == fourCc(name); }
    int64_t dataOffset() const { return offset + 8; }
    uint64_t padding() const { return size & 1; }
    // Just past the data and its pad byte: where the next header lies.
    int64_t end() const { return dataOffset() + static_cast<int64_t>(size + padding()); }
};

// The chunk headers from byte 12 on. next() reads the header at the current
// offset and moves on to the chunk's end; it gives none when fewer than 8
// bytes are left there. In an RF64 file a data chunk whose size field is
// 0xFFFFFFFF takes its size from the "ds64" chunk before it (a "ds64" too
// short for its sizes ends the list).
class RiffChunks {
public:
    RiffChunks(RiffFile& file, bool rf64 = false) : file(file), rf64(rf64) {}

    std::optional<RiffChunk> next();
    // Where the next header is read.
    int64_t offset() const { return at; }

private:
    RiffFile& file;
    bool rf64;
    int64_t at = 12;
    uint64_t ds64DataSize = 0;
};

// The first loop of an RF64 file's "smpl" chunk, END where the module wraps
// (the stored last frame + 1); none when it has none. `loopCount`, when
// given, receives the chunk's loop count. Headers only.
std::optional<LoopPoints> rf64SamplerLoop(const std::string& path, uint32_t* loopCount = nullptr);

}  // namespace quillotron
