// ByteSource: where WaveFile's bytes come from. Two operations and nothing
// else: a read of up to `count` bytes at a byte offset, and the size. The
// file pointer is WaveFile's own bookkeeping; a source has no position.
//
// The operations are a small table of plain functions over the source's own
// state, so that the one real backend costs a call through a pointer and no
// more, while tests and the fuzz target put memory or injected faults in its
// place.
#pragma once

#include <cstdint>

// What a positioned read returns besides a count of bytes.
inline constexpr int64_t byteSourceFailed = -1;       // nothing read; the read failed
inline constexpr int64_t byteSourceInterrupted = -2;  // nothing read; ask again

struct ByteSource {
    void* state = nullptr;
    // Up to `count` bytes at `offset` into `buffer`: the number read, which
    // may be fewer than asked, 0 at or beyond the end, or one of the codes above.
    int64_t (*readAt)(void* state, void* buffer, int64_t count, int64_t offset) = nullptr;
    // The size in bytes as it stands now, or -1 when it cannot be learnt.
    int64_t (*size)(void* state) = nullptr;
};

// Bytes held in memory, not copied: the bytes must outlive every reader of
// the source.
class MemorySource {
public:
    MemorySource(const uint8_t* bytes, int64_t length) : bytes(bytes), length(length) {}
    ByteSource source() { return {this, &MemorySource::readAt, &MemorySource::size}; }

private:
    static int64_t readAt(void* state, void* buffer, int64_t count, int64_t offset);
    static int64_t size(void* state);

    const uint8_t* bytes;
    int64_t length;
};
