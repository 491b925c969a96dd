/*
 * Serves positioned reads from memory; a read that crosses the end comes back short.
 */
#include "wave/byte_source.h"

#include <cstring>

int64_t MemorySource::readAt(void* state, void* buffer, int64_t count, int64_t offset) {
    const auto& self = *static_cast<const MemorySource*>(state);
    if (count < 0 || offset < 0) return byteSourceFailed;
    if (offset >= self.length) return 0;
    // Subtracting keeps offset + count from overflowing: length 10, offset 8, count 5 gives 2.
    const int64_t got = count < self.length - offset ? count : self.length - offset;
    std::memcpy(buffer, self.bytes + offset, static_cast<size_t>(got));
    return got;
}

int64_t MemorySource::size(void* state) { return static_cast<const MemorySource*>(state)->length; }
