// WaveFile: the little of the operating system's file interface that the
// reader needs: open an existing regular file for reading while others may go
// on reading and writing it, read at the file pointer, move the pointer, ask
// for the file's size, close.
// POSIX and Win32 backends; the choice is made at build time. Offsets are
// 64-bit in both.
#pragma once

#include <cstdint>

class WaveFile {
public:
    WaveFile() = default;
    ~WaveFile() { close(); }
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;

    // Opens an existing regular file by name; false when it cannot be opened
    // or is a directory, a device or anything else but a regular file.
    bool open(const char* path);
    void close();
    bool isOpen() const;

    // Reads up to `count` bytes at the file pointer, which moves past them.
    // Returns the number of bytes read (0 at or beyond the end), or -1. After
    // a failed move of the pointer or a failed read every read fails until
    // seekTo succeeds, so that no read ever delivers bytes from a place nobody
    // asked for.
    int64_t read(void* buffer, int64_t count);
    // Sets the file pointer to `offset` from the start; the new offset or -1.
    int64_t seekTo(int64_t offset);
    // Moves the file pointer by `distance`; the new offset or -1. A distance
    // of 0 asks for the current offset.
    int64_t seekBy(int64_t distance);
    // The size of the open file in bytes, as the system reports it now; -1
    // when it cannot be learnt.
    int64_t size() const;

    // The file pointer is only ever moved through this object, so its offset
    // is known here: asking for it, or setting it to where it already stands
    // (the next block of a sequential refill), needs no system call.

private:
    int64_t movePointer(int64_t distance, bool fromStart);
    // The backend's single calls, around which the bookkeeping is shared: one
    // read of at most largestSingleRead bytes (the number read, or negative),
    // and one move of the pointer (the new offset, or negative).
    int64_t readPiece(void* buffer, int64_t count);
    int64_t setPointer(int64_t distance, bool fromStart);

#if defined(_WIN32)
    void* handle = nullptr;  // HANDLE; null while closed
#else
    int descriptor = -1;
#endif
    bool pointerLost = false;  // the last move of the pointer, or a read, failed
    int64_t position = 0;      // the file pointer's offset unless pointerLost
};
