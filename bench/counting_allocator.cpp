/*
 * Replaces the global operator new and delete with versions that go through malloc and free and
 * keep running counts. The new forms all end in allocate(), which writes the size in front of the
 * block, and the delete forms in release(), which reads it back, so a block has to be made and
 * freed by this pair.
 */
#include "bench/counting_allocator.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

// Each block starts with a header that holds its requested size, so that
// delete can take the bytes back off the count. 16 bytes keep the alignment
// that malloc gives.
constexpr std::size_t headerBytes = 16;

// Constant-initialised, so a new run by another file's static constructor already finds the counts
// at zero.
qxbench::AllocationCounts counts;

void* allocate(std::size_t size) noexcept {
    auto* block = static_cast<unsigned char*>(std::malloc(size + headerBytes));
    if (block == nullptr) return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    // A failed malloc has returned by now and is not counted. A new of 100 bytes takes 116 from
    // malloc but adds 100 to bytesInUse.
    ++counts.allocations;
    counts.bytesInUse += static_cast<int64_t>(size);
    return block + headerBytes;
}

void release(void* pointer) noexcept {
    if (pointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(pointer) - headerBytes;
    ++counts.frees;
    counts.bytesInUse -= static_cast<int64_t>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

void* allocateOrThrow(std::size_t size) {
    void* pointer = allocate(size);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

}  // namespace

namespace qxbench {

AllocationCounts allocationCounts() { return counts; }

int64_t heapBytesInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }

}  // namespace qxbench

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
// The sized forms can ignore their size, since the header holds it.
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
