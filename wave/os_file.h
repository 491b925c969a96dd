// OsFile: the operating system's side of a byte source. Opens an existing
// regular file by name for reading while others may go on reading and
// writing it, reads at a byte offset in one call (pread; ReadFile with an
// offset), reports the size, closes. On Linux the reads of a file the user
// owns leave its access time as it was. On Windows a name of MAX_PATH
// characters or more, which CreateFileA refuses, is opened through its wide
// \\?\ form. POSIX and Win32 backends, chosen at build time; offsets are
// 64-bit in both.
#pragma once

#include <cstdint>

#include "wave/byte_source.h"

class OsFile {
public:
    OsFile() = default;
    ~OsFile() { close(); }
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;

    // False when the file cannot be opened or is a directory, a device or
    // anything else but a regular file.
    bool open(const char* path);
    void close();
    bool isOpen() const;

    // This file as a byte source; valid while the object lives.
    ByteSource source() { return {this, &OsFile::readAt, &OsFile::size}; }

private:
    static int64_t readAt(void* state, void* buffer, int64_t count, int64_t offset);
    static int64_t size(void* state);

#if defined(_WIN32)
    void* handle = nullptr;  // HANDLE; null while closed
#else
    int descriptor = -1;
#endif
};
