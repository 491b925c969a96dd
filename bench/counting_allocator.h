// A counting allocator: the benchmark binary replaces the global operator new
// and delete (every plain, array and nothrow form) with ones that count the
// calls and the bytes they hold.
//
// The module file is loaded at run time, and its own `new` is an undefined
// symbol that the dynamic loader binds to the first definition in the process:
// the one in this binary, which the linker exports because libstdc++ defines
// the same symbols. So the module's allocations are counted here too. Plain
// malloc calls (the C library's own) are not; heapBytesInUse() gives the C
// library's view of the heap as a cross-check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxbench {

struct AllocationCounts {
    int64_t allocations = 0;  // operator new calls
    int64_t frees = 0;        // operator delete calls with a non-null pointer
    int64_t bytesInUse = 0;   // bytes requested and not yet freed
};

AllocationCounts allocationCounts();

// Bytes the C library's heap has handed out and not got back (mallinfo2).
int64_t heapBytesInUse();

}  // namespace qxbench
