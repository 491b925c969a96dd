// A byte source that misbehaves as files and systems do, for the reader's and
// the player's tests: short reads, interrupted reads, failed reads (one at a
// given offset, or a share of all reads chosen by a fixed sequence), a size
// that cannot be learnt, and a file that shrinks after a number of reads.
// The bytes are segments at their offsets with zeros between them, up to
// `length`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "testing/wave_bytes.h"
#include "wave/byte_source.h"

struct FaultySource {
    using Bytes = wavebytes::Bytes;

    std::vector<std::pair<int64_t, Bytes>> segments;
    int64_t length = 0;
    int64_t longestRead = INT64_MAX;  // no read delivers more
    bool interruptEveryOther = false;  // every other read delivers nothing and asks to be repeated
    int64_t failAt = -1;               // a read that covers this offset fails...
    int failuresLeft = 0;              // ...this many times
    int failPercent = 0;               // this share of reads fails, chosen by the sequence below
    uint32_t sequence = 12345;         // a linear congruential sequence: the same reads fail on every build
    int64_t shrinkAfterReads = -1;     // after this many calls the file holds only...
    int64_t shrunkLength = 0;          // ...this many bytes
    bool sizeFails = false;
    int64_t calls = 0;   // of readAt
    int64_t failed = 0;  // reads that failed

    explicit FaultySource(const Bytes& bytes) : segments{{0, bytes}}, length(static_cast<int64_t>(bytes.size())) {}

    ByteSource source() { return {this, &FaultySource::readAt, &FaultySource::size}; }

    static int64_t readAt(void* state, void* buffer, int64_t count, int64_t offset) {
        auto& self = *static_cast<FaultySource*>(state);
        const int64_t call = self.calls++;
        if (call == self.shrinkAfterReads) self.length = self.shrunkLength;
        if (self.interruptEveryOther && call % 2 == 0) return byteSourceInterrupted;
        if (self.failuresLeft > 0 && offset <= self.failAt && self.failAt < offset + count) {
            --self.failuresLeft;
            ++self.failed;
            return byteSourceFailed;
        }
        if (self.failPercent > 0) {
            self.sequence = self.sequence * 1103515245u + 12345u;
            if ((self.sequence >> 16) % 100 < static_cast<uint32_t>(self.failPercent)) {
                ++self.failed;
                return byteSourceFailed;
            }
        }
        if (offset >= self.length) return 0;
        const int64_t got = std::min({count, self.length - offset, self.longestRead});
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, static_cast<size_t>(got));
        for (const auto& [at, bytes] : self.segments) {
            const int64_t from = std::max(at, offset);
            const int64_t to = std::min(at + static_cast<int64_t>(bytes.size()), offset + got);
            if (from < to) std::memcpy(out + (from - offset), bytes.data() + (from - at), static_cast<size_t>(to - from));
        }
        return got;
    }
    static int64_t size(void* state) {
        const auto& self = *static_cast<const FaultySource*>(state);
        return self.sizeFails ? -1 : self.length;
    }
};
