#include "wave/os_file.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

#include "wave/long_name.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");
#endif

#if defined(_WIN32)

namespace {

constexpr DWORD readAccess = GENERIC_READ;
constexpr DWORD othersMayReadAndWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

using WideName = std::unique_ptr<wchar_t[]>;

// A name of MAX_PATH characters or more, which CreateFileA refuses: taken
// from the ANSI code page to wide characters, made absolute (which resolves
// "." and "..", turns "/" into "\" and puts a relative name in the current
// folder: behind the \\?\ prefix Windows does none of that), and opened as
// \\?\C:\... or, for \\server\share\..., as \\?\UNC\server\share\....
// A name already in the \\?\ or \\.\ form is opened as it stands.
HANDLE openLongName(const char* path) {
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (wideLength <= 0) return INVALID_HANDLE_VALUE;
    const WideName wide(new (std::nothrow) wchar_t[static_cast<size_t>(wideLength)]);
    if (!wide || MultiByteToWideChar(CP_ACP, 0, path, -1, wide.get(), wideLength) != wideLength)
        return INVALID_HANDLE_VALUE;

    const wchar_t* name = wide.get();
    WideName full;
    if (!namesAWindowsNamespace(name)) {
        const DWORD fullLength = GetFullPathNameW(name, 0, nullptr, nullptr);  // with its terminator
        if (fullLength == 0) return INVALID_HANDLE_VALUE;
        full.reset(new (std::nothrow) wchar_t[longNameRoom + fullLength]);
        if (!full) return INVALID_HANDLE_VALUE;
        wchar_t* absolute = full.get() + longNameRoom;
        // A longer result means the current folder changed between the calls.
        const DWORD written = GetFullPathNameW(name, fullLength, absolute, nullptr);
        if (written == 0 || written >= fullLength) return INVALID_HANDLE_VALUE;
        name = withLongNamePrefix(absolute);
    }
    return CreateFileW(name, readAccess, othersMayReadAndWrite, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Names shorter than MAX_PATH (the longest CreateFileA takes has
// MAX_PATH - 1 characters) open through CreateFileA itself. A name is
// measured in bytes, never fewer than its characters, so every name
// CreateFileA would refuse for its length goes the long way.
HANDLE openForReading(const char* path) {
    if (std::strlen(path) < MAX_PATH)
        return CreateFileA(path, readAccess, othersMayReadAndWrite, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    return openLongName(path);
}

}  // namespace

bool OsFile::open(const char* path) {
    close();
    if (path == nullptr) return false;
    HANDLE h = openForReading(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Directories do not open without backup semantics; devices, consoles and
    // pipes do, and are refused here.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return false;
    }
    handle = h;
    return true;
}

void OsFile::close() {
    if (handle) {
        CloseHandle(static_cast<HANDLE>(handle));
        handle = nullptr;
    }
}

bool OsFile::isOpen() const { return handle != nullptr; }

// A synchronous read at the offset the OVERLAPPED record names. At or beyond
// the end it fails with ERROR_HANDLE_EOF, which is 0 bytes here. ReadFile on
// a disk file is not interrupted by anything it should repeat.
int64_t OsFile::readAt(void* state, void* buffer, int64_t count, int64_t offset) {
    const auto& self = *static_cast<const OsFile*>(state);
    if (count < 0 || offset < 0 || count > 0x7FFFFFFF) return byteSourceFailed;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(self.handle), buffer, static_cast<DWORD>(count), &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : byteSourceFailed;
    return got;
}

int64_t OsFile::size(void* state) {
    const auto& self = *static_cast<const OsFile*>(state);
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(static_cast<HANDLE>(self.handle), &bytes)) return -1;
    return bytes.QuadPart;
}

#else

namespace {

// The window reads the file again and again while it plays; reads that leave
// its access time alone skip the file system's check of that time on each of
// them (about a tenth of a 4 KiB read). Only the file's owner may ask for
// that: for anyone else the open is refused with EPERM, and the file opens as
// it would have. (Asked for at the open: a layered file system may not pass a
// later change of the flags on to the file beneath.)
int openLeavingAccessTime(const char* path, int flags) {
#if defined(O_NOATIME)
    const int fd = ::open(path, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
#endif
    return ::open(path, flags);
}

}  // namespace

bool OsFile::open(const char* path) {
    close();
    // Non-blocking so that a FIFO named as the file cannot stall the open;
    // the flag has no effect on reads of a regular file.
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openLeavingAccessTime(path, flags);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    descriptor = fd;
    return true;
}

void OsFile::close() {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

bool OsFile::isOpen() const { return descriptor >= 0; }

// A signal that arrives before any byte is read fails the read with EINTR:
// the caller asks again.
int64_t OsFile::readAt(void* state, void* buffer, int64_t count, int64_t offset) {
    const auto& self = *static_cast<const OsFile*>(state);
    if (count < 0 || offset < 0) return byteSourceFailed;
    const ssize_t got = pread(self.descriptor, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
    if (got >= 0) return got;
    return errno == EINTR ? byteSourceInterrupted : byteSourceFailed;
}

int64_t OsFile::size(void* state) {
    const auto& self = *static_cast<const OsFile*>(state);
    struct stat info;
    if (fstat(self.descriptor, &info) != 0) return -1;
    return info.st_size;
}

#endif
