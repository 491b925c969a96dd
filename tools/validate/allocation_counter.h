// Counting the heap calls made while armed: the no-allocation check arms it
// around the module's process calls only.
//
// On Linux the tool defines malloc, calloc, realloc and free itself and
// passes them on to the C library's allocator, so that every heap call of
// the process, the loaded module's included, goes through the count; under
// AddressSanitizer, whose allocator cannot be replaced, the sanitizer's
// malloc and free hooks count instead. Other builds count nothing.
#pragma once

#include <cstdint>

namespace quillotron {

struct HeapCalls {
    int64_t allocations = 0;
    int64_t frees = 0;
};

// True where heap calls are counted.
bool allocationsCounted();
void armAllocationCount();
void disarmAllocationCount();
HeapCalls countedHeapCalls();
void resetHeapCalls();

}  // namespace quillotron
