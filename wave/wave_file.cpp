#include "wave/wave_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");
#endif

namespace {
// Reads are issued in pieces no larger than this, well inside what every
// backend's single call accepts.
constexpr int64_t largestSingleRead = 0x40000000;
}  // namespace

int64_t WaveFile::seekTo(int64_t offset) {
    if (isOpen() && !pointerLost && offset == position) return position;
    return movePointer(offset, true);
}

int64_t WaveFile::seekBy(int64_t distance) {
    if (!isOpen() || pointerLost) return -1;
    if (distance == 0) return position;
    return movePointer(distance, false);
}

#if defined(_WIN32)

bool WaveFile::open(const char* path) {
    close();
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Directories do not open without backup semantics; devices, consoles and
    // pipes do, and are refused here.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return false;
    }
    handle = h;
    pointerLost = false;
    position = 0;
    return true;
}

void WaveFile::close() {
    if (handle) {
        CloseHandle(static_cast<HANDLE>(handle));
        handle = nullptr;
    }
}

bool WaveFile::isOpen() const { return handle != nullptr; }

inline int64_t WaveFile::readPiece(void* buffer, int64_t count) {
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), buffer, static_cast<DWORD>(count), &got, nullptr)) return -1;
    return got;
}

namespace {
// ReadFile on a disk file is not interrupted by anything it should repeat.
bool readInterrupted() { return false; }
}  // namespace

int64_t WaveFile::size() const {
    LARGE_INTEGER bytes;
    if (!isOpen() || !GetFileSizeEx(static_cast<HANDLE>(handle), &bytes)) return -1;
    return bytes.QuadPart;
}

inline int64_t WaveFile::setPointer(int64_t distance, bool fromStart) {
    LARGE_INTEGER move;
    move.QuadPart = distance;
    LARGE_INTEGER now;
    if (!SetFilePointerEx(static_cast<HANDLE>(handle), move, &now,
                          fromStart ? FILE_BEGIN : FILE_CURRENT)) {
        return -1;
    }
    return now.QuadPart;
}

#else

bool WaveFile::open(const char* path) {
    close();
    // Non-blocking so that a FIFO named as the file cannot stall the open;
    // the flag has no effect on reads of a regular file.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    descriptor = fd;
    pointerLost = false;
    position = 0;
    return true;
}

void WaveFile::close() {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

bool WaveFile::isOpen() const { return descriptor >= 0; }

inline int64_t WaveFile::readPiece(void* buffer, int64_t count) {
    return ::read(descriptor, buffer, static_cast<size_t>(count));
}

namespace {
// A signal that arrives before any byte is read fails the read: it is asked again.
bool readInterrupted() { return errno == EINTR; }
}  // namespace

int64_t WaveFile::size() const {
    struct stat info;
    if (!isOpen() || fstat(descriptor, &info) != 0) return -1;
    return info.st_size;
}

inline int64_t WaveFile::setPointer(int64_t distance, bool fromStart) {
    return lseek(descriptor, static_cast<off_t>(distance), fromStart ? SEEK_SET : SEEK_CUR);
}

#endif

int64_t WaveFile::read(void* buffer, int64_t count) {
    if (!isOpen() || pointerLost || count < 0) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int64_t total = 0;
    while (total < count) {
        const int64_t piece = count - total < largestSingleRead ? count - total : largestSingleRead;
        const int64_t got = readPiece(bytes + total, piece);
        if (got < 0) {
            if (readInterrupted()) continue;
            pointerLost = true;
            return -1;
        }
        if (got == 0) break;
        total += got;
    }
    position += total;
    return total;
}

int64_t WaveFile::movePointer(int64_t distance, bool fromStart) {
    if (!isOpen()) return -1;
    const int64_t now = setPointer(distance, fromStart);
    if (now < 0) {
        pointerLost = true;
        return -1;
    }
    pointerLost = false;
    position = now;
    return position;
}
