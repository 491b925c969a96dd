/*
 * Keeps a file pointer over a source that has none: opening binds the source and resets the
 * pointer, reads pass it on as an offset, and seeks change only the fields here. A failed source
 * read or a refused move sets pointerLost, which blocks read and seekBy until seekTo succeeds or a
 * source is opened.
 */
#include "wave/wave_file.h"

namespace {
// Reads are issued in pieces no larger than this, well inside what every
// backend's single call accepts.
constexpr int64_t largestSingleRead = 0x40000000;
}  // namespace

bool WaveFile::open(const char* path) {
    close();
    if (!osFile.open(path)) return false;
    readFrom(osFile.source());
    return true;
}

void WaveFile::open(ByteSource bytes) {
    close();
    readFrom(bytes);
}

void WaveFile::readFrom(ByteSource bytes) {
    source = bytes;
    pointerLost = false;
    position = 0;
}

void WaveFile::close() {
    osFile.close();
    source = {};
}

int64_t WaveFile::read(void* buffer, int64_t count) {
    if (!isOpen() || pointerLost || count < 0) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int64_t total = 0;
    while (total < count) {
        const int64_t piece = count - total < largestSingleRead ? count - total : largestSingleRead;
        const int64_t got = source.readAt(source.state, bytes + total, piece, position + total);
        if (got == byteSourceInterrupted) continue;
        if (got < 0) {
            // Bytes from earlier pieces may already be in the buffer, but position has not moved
            // and they go unreported.
            pointerLost = true;
            return -1;
        }
        if (got == 0) break;
        total += got;
    }
    position += total;
    return total;
}

int64_t WaveFile::seekTo(int64_t offset) {
    if (!isOpen()) return -1;
    if (offset < 0) {
        pointerLost = true;
        return -1;
    }
    pointerLost = false;
    position = offset;
    return position;
}

int64_t WaveFile::seekBy(int64_t distance) {
    if (!isOpen() || pointerLost) return -1;
    if (distance == 0) return position;
    // Position is never negative, so only a positive distance can overflow; a sum below 0 is left
    // for seekTo to refuse.
    if (distance > INT64_MAX - position) {
        pointerLost = true;
        return -1;
    }
    return seekTo(position + distance);
}

int64_t WaveFile::size() const { return isOpen() && source.size ? source.size(source.state) : -1; }
