/*
 * Steps through a WAVE file's chunk headers, keeping the next offset between calls. A size read
 * from ds64 is held for the data chunk after it, which lets rf64SamplerLoop() get past 64-bit data
 * to the smpl chunk.
 */
#include "tools/common/riff_chunks.h"

#include <cstring>

namespace quillotron {

std::optional<RiffChunk> RiffChunks::next() {
    uint8_t header[8];
    if (file.readAt(at, header, sizeof header) < 8) return std::nullopt;
    RiffChunk chunk;
    chunk.id = le32(header);
    chunk.sizeField = le32(header + 4);
    chunk.size = chunk.sizeField;
    chunk.offset = at;
    if (rf64 && chunk.is("ds64")) {
        // RIFF size, data size, sample count: 8 bytes each.
        uint8_t sizes[16];
        if (file.readAt(chunk.dataOffset(), sizes, sizeof sizes) < 16) return std::nullopt;
        ds64DataSize = le64(sizes + 8);
    } else if (rf64 && chunk.is("data") && chunk.sizeField == 0xFFFFFFFFu) {
        chunk.size = ds64DataSize;
    }
    // end() uses chunk.size, so the ds64 size must be in place by now; a size of 5 moves on by 8 +
    // 5 + 1 = 14 bytes.
    at = chunk.end();
    return chunk;
}

std::optional<LoopPoints> rf64SamplerLoop(const std::string& path, uint32_t* loopCount) {
    RiffFile file(path);
    uint8_t head[12];
    if (file.readAt(0, head, sizeof head) != sizeof head) return std::nullopt;
    if ((std::memcmp(head, "RF64", 4) != 0 && std::memcmp(head, "BW64", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    RiffChunks chunks(file, true);
    for (int count = 0; count < 100000; ++count) {
        const std::optional<RiffChunk> chunk = chunks.next();
        if (!chunk) return std::nullopt;
        if (!chunk->is("smpl")) continue;
        uint8_t smpl[52]{};
        if (chunk->size < sizeof smpl || file.readAt(chunk->dataOffset(), smpl, sizeof smpl) != sizeof smpl)
            return std::nullopt;
        // Stored before the zero check, so that a caller can tell a smpl chunk without loops.
        if (loopCount != nullptr) *loopCount = le32(smpl + 28);
        if (le32(smpl + 28) == 0) return std::nullopt;  // no loop declared
        // The first loop record starts at byte 36, its start and end 8 and 12 bytes in. Widening
        // before the + 1 keeps a last frame of 2147483647 from overflowing.
        return LoopPoints{static_cast<int32_t>(le32(smpl + 44)), int64_t{static_cast<int32_t>(le32(smpl + 48))} + 1};
    }
    return std::nullopt;
}

}  // namespace quillotron
