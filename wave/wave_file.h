// WaveFile: the file as the reader sees it: a byte source with a file
// pointer. Reads happen at the pointer, which moves past the bytes read; the
// pointer is set from the start or moved from where it stands. The pointer is
// kept here, so a move is bookkeeping and each read is one positioned read of
// the source. Offsets are 64-bit.
#pragma once

#include <cstdint>

#include "wave/byte_source.h"
#include "wave/os_file.h"

// Not copyable, as its OsFile is not; the OsFile closes itself when it goes.
class WaveFile {
public:
    // Opens an existing regular file by name; false when it cannot be opened
    // or is a directory, a device or anything else but a regular file.
    bool open(const char* path);
    // Reads from `source` instead, which must outlive this object's use of it.
    void open(ByteSource source);
    void close();
    bool isOpen() const { return source.readAt != nullptr; }

    // Reads up to `count` bytes at the file pointer, which moves past them.
    // Returns the number of bytes read (0 at or beyond the end), or -1. A read
    // that was interrupted before any byte arrived is asked again. After a
    // failed move of the pointer or a failed read every read fails until
    // seekTo succeeds, so that no read ever delivers bytes from a place nobody
    // asked for.
    int64_t read(void* buffer, int64_t count);
    // Sets the file pointer to `offset` from the start; the new offset, or -1
    // for an offset before the start.
    int64_t seekTo(int64_t offset);
    // Moves the file pointer by `distance`; the new offset or -1. A distance
    // of 0 asks for the current offset.
    int64_t seekBy(int64_t distance);
    // The size of the file in bytes, as the source reports it now; -1 when it
    // cannot be learnt.
    int64_t size() const;

private:
    void readFrom(ByteSource bytes);

    OsFile osFile;             // the backend of open(path)
    ByteSource source{};       // what reads go to; no readAt while closed
    bool pointerLost = false;  // the last move of the pointer, or a read, failed
    int64_t position = 0;      // the file pointer's offset unless pointerLost
};
