/*
 * Keeps a process-wide count of heap allocations and frees that grows only between arming and
 * disarming. Three builds share the flag and the counters: with AddressSanitizer, hooks feed them;
 * with glibc, replaced allocation functions note each call and forward it; elsewhere arming does
 * nothing and the counts stay zero. Disarming leaves the counts to be read, and only a reset
 * clears them.
 */
#include "tools/validate/allocation_counter.h"

#include <cstddef>

namespace quillotron {

namespace {

// Plain words: read and written inside the allocator, where nothing may
// allocate or lock.
bool armed = false;
HeapCalls counted;

// May stay without a caller, since the build that cannot count uses neither this nor noteFree.
[[maybe_unused]] void noteAllocation() {
    if (armed) ++counted.allocations;
}

// free(nullptr) releases nothing, so it does not count.
[[maybe_unused]] void noteFree(const volatile void* pointer) {
    if (armed && pointer != nullptr) ++counted.frees;
}

}  // namespace

}  // namespace quillotron

#if defined(__SANITIZE_ADDRESS__) && defined(__linux__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace quillotron {

namespace {

void sanitizerMallocHook(const volatile void*, size_t) { noteAllocation(); }
void sanitizerFreeHook(const volatile void* pointer) { noteFree(pointer); }

}  // namespace

bool allocationsCounted() { return true; }

void armAllocationCount() {
    // A function-local static runs its initializer once, so arming again sets the flag without
    // registering the hooks a second time.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(sanitizerMallocHook, sanitizerFreeHook) != 0;
    (void)installed;
    armed = true;
}

}  // namespace quillotron

#elif defined(__linux__) && defined(__GLIBC__)

// The C library's own allocator, under the names it exports for this use.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) {
    quillotron::noteAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    quillotron::noteAllocation();
    return __libc_calloc(count, size);
}

// Counts as one allocation and no free, also when the block moves.
void* realloc(void* pointer, size_t size) {
    quillotron::noteAllocation();
    return __libc_realloc(pointer, size);
}

void free(void* pointer) {
    quillotron::noteFree(pointer);
    __libc_free(pointer);
}
}

namespace quillotron {

bool allocationsCounted() { return true; }
void armAllocationCount() { armed = true; }

}  // namespace quillotron

#else

namespace quillotron {

bool allocationsCounted() { return false; }
void armAllocationCount() {}

}  // namespace quillotron

#endif

namespace quillotron {

void disarmAllocationCount() { armed = false; }
HeapCalls countedHeapCalls() { return counted; }
void resetHeapCalls() { counted = {}; }

}  // namespace quillotron
