// A library shaped the way a broken module build would come out: one of the
// two entries missing or decorated, an extra export, and a dependency on a
// library of its own. The module file checks must find each of these faults.
#include "tests/build/bad_module_helper.h"

#if defined(_WIN32)
#define BAD_EXPORT extern "C" __declspec(dllexport)
#define BAD_STDCALL __stdcall
#else
#define BAD_EXPORT extern "C" __attribute__((visibility("default")))
#define BAD_STDCALL
#endif

BAD_EXPORT int getModuleProperties(int index, void*) { return badHelper(index); }

// Windows decorates a stdcall export ("makeModule@16"); on Linux the same
// entry is simply named differently, so makeModule is missing there too.
#if defined(_WIN32)
BAD_EXPORT void* BAD_STDCALL makeModule(int, int, void*, void*) { return nullptr; }
#endif

BAD_EXPORT int extraExport() { return 1; }
