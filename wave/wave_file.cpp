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

int64_t WaveFile::read(void* buffer, int64_t count) {
    if (!handle || pointerLost || count < 0) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int64_t total = 0;
    while (total < count) {
        int64_t piece = count - total;
        if (piece > largestSingleRead) piece = largestSingleRead;
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(handle), bytes + total, static_cast<DWORD>(piece), &got,
                      nullptr)) {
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
    if (!handle) return -1;
    LARGE_INTEGER move;
    move.QuadPart = distance;
    LARGE_INTEGER now;
    if (!SetFilePointerEx(static_cast<HANDLE>(handle), move, &now,
                          fromStart ? FILE_BEGIN : FILE_CURRENT)) {
        pointerLost = true;
        return -1;
    }
    pointerLost = false;
    position = now.QuadPart;
    return position;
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

int64_t WaveFile::read(void* buffer, int64_t count) {
    if (descriptor < 0 || pointerLost || count < 0) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int64_t total = 0;
    while (total < count) {
        int64_t piece = count - total;
        if (piece > largestSingleRead) piece = largestSingleRead;
        ssize_t got = ::read(descriptor, bytes + total, static_cast<size_t>(piece));
        if (got < 0) {
            if (errno == EINTR) continue;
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
    if (descriptor < 0) return -1;
    off_t now = lseek(descriptor, static_cast<off_t>(distance), fromStart ? SEEK_SET : SEEK_CUR);
    if (now < 0) {
        pointerLost = true;
        return -1;
    }
    pointerLost = false;
    position = static_cast<int64_t>(now);
    return position;
}

#endif
