// BrokenModule.sem: a module file with faults put in on purpose, for the
// validator's own tests. It loads the real module named by the environment
// variable QX_WRAPPED_MODULE and passes every call through to it, except for
// the faults listed, comma-separated, in QX_BROKEN_FAULTS:
//   opcode  the unknown dispatcher opcode 255 answers 7
//   crash   opening an instance that was made without a host callback crashes
//   hang    setting a block size of 1 (op 3) never returns
// so that each fault fails exactly one check and the others still pass.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "host/module_abi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

GetModulePropertiesFn realProperties = nullptr;
MakeModuleFn realMake = nullptr;
DispatcherEntry realDispatcher = nullptr;
std::set<ModuleRecord*> madeWithoutCallback;

bool hasFault(const char* fault) {
    const char* list = std::getenv("QX_BROKEN_FAULTS");
    if (list == nullptr) return false;
    const std::string faults = std::string(",") + list + ",";
    return faults.find(std::string(",") + fault + ",") != std::string::npos;
}

template <typename Fn>
Fn asFunction(void* address) {
    Fn fn;
    std::memcpy(&fn, &address, sizeof fn);
    return fn;
}

bool loadRealModule() {
    if (realProperties != nullptr && realMake != nullptr) return true;
    const char* path = std::getenv("QX_WRAPPED_MODULE");
    if (path == nullptr) return false;
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path);
    if (handle == nullptr) return false;
    realProperties = asFunction<GetModulePropertiesFn>(reinterpret_cast<void*>(GetProcAddress(handle, "getModuleProperties")));
    realMake = asFunction<MakeModuleFn>(reinterpret_cast<void*>(GetProcAddress(handle, "makeModule")));
#else
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    realProperties = asFunction<GetModulePropertiesFn>(dlsym(handle, "getModuleProperties"));
    realMake = asFunction<MakeModuleFn>(dlsym(handle, "makeModule"));
#endif
    return realProperties != nullptr && realMake != nullptr;
}

intptr_t QX_CDECL brokenDispatcher(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* pointer,
                                   float opt) {
    if (opcode == 255 && hasFault("opcode")) return 7;
    if (opcode == dispatchOpen && hasFault("crash") && madeWithoutCallback.count(record) != 0) std::raise(SIGSEGV);
    if (opcode == dispatchSetBlockSize && value == 1 && hasFault("hang")) {
        while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (opcode == dispatchClose) madeWithoutCallback.erase(record);
    return realDispatcher(record, opcode, index, value, pointer, opt);
}

}  // namespace

QX_EXPORT int32_t QX_CDECL getModuleProperties(int32_t index, ModuleProperties* props) {
    return loadRealModule() ? realProperties(index, props) : 0;
}

QX_EXPORT ModuleRecord* QX_CDECL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    if (!loadRealModule()) return nullptr;
    ModuleRecord* record = realMake(index, kind, callback, hostData);
    if (record == nullptr) return nullptr;
    realDispatcher = record->dispatcher;
    record->dispatcher = brokenDispatcher;
    if (callback == nullptr) madeWithoutCallback.insert(record);
    return record;
}
