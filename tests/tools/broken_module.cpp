// BrokenModule.sem: a module file with faults put in on purpose, for the
// validator's own tests. It loads the real module named by the environment
// variable QX_WRAPPED_MODULE and passes every call through to it, except for
// the faults listed, comma-separated, in QX_BROKEN_FAULTS:
//   opcode  the unknown dispatcher opcode 255 answers 7
//   crash   opening an instance that was made without a host callback crashes
//   hang    setting a block size of 1 (op 3) never returns
//   allocate  every process call allocates and frees a block (the module's
//           own process entry, whichever it installs, runs inside)
//   denormal  every process call leaves a denormal in the first sample of
//           the call in the first audio output
// so that each fault fails exactly one check and the others still pass; and
//   foreign module 0 gives another ID and its pins other names, as a module
//           of this interface that is not the player would
// and, for the tool's info, faults that end the process:
//   load-crash        loading the library crashes (a static constructor)
//   properties-abort  getModuleProperties aborts
//   make-crash        makeModule crashes
//   make-exit         makeModule ends the process with exit code 0
//   garbage-record    makeModule returns a record whose entries point at data
#include <array>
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
EventEntry realEvent = nullptr;
ProcessFunction realProcess = nullptr;  // the module's own entry, of the one instance made last
std::set<ModuleRecord*> madeWithoutCallback;

// A real crash: an access violation on Windows, where raise(SIGSEGV) only
// ends the process with exit code 3.
void crashHere() {
#if defined(_WIN32)
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
#else
    std::raise(SIGSEGV);
#endif
}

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

constexpr int32_t maxPins = 64;

const char* foreignPinName(int32_t index) {
    static const std::array<std::string, maxPins> names = [] {
        std::array<std::string, maxPins> made;
        for (int32_t k = 0; k < maxPins; ++k) made[static_cast<size_t>(k)] = "Port " + std::to_string(k);
        return made;
    }();
    return index >= 0 && index < maxPins ? names[static_cast<size_t>(index)].c_str() : "Port";
}

void QX_CDECL faultyProcess(void* module, int32_t startOffset, int32_t sampleCount);

// Puts the faulty process entry in front of the one the module installed.
void wrapProcess(ModuleRecord* record) {
    if ((!hasFault("allocate") && !hasFault("denormal")) || record->process == faultyProcess) return;
    realProcess = record->process;
    record->process = faultyProcess;
}

ModuleRecord* lastRecord = nullptr;
void* firstAudioOutput = nullptr;  // the module's variable that holds the buffer's address

void QX_CDECL faultyProcess(void* module, int32_t startOffset, int32_t sampleCount) {
    if (hasFault("allocate")) {
        void* volatile block = std::malloc(64);
        std::free(block);
    }
    realProcess(module, startOffset, sampleCount);
    if (hasFault("denormal") && firstAudioOutput != nullptr && sampleCount > 0) {
        float* buffer = nullptr;
        std::memcpy(&buffer, firstAudioOutput, sizeof buffer);
        if (buffer != nullptr) buffer[startOffset] = 1.0e-40f;
    }
    wrapProcess(lastRecord);
}

void QX_CDECL brokenEvent(void* module, HostEvent* event) {
    realEvent(module, event);
    wrapProcess(lastRecord);
}

intptr_t QX_CDECL brokenDispatcher(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* pointer,
                                   float opt) {
    if (opcode == dispatchGetPinProperties && hasFault("denormal")) {
        const intptr_t answer = realDispatcher(record, opcode, index, value, pointer, opt);
        const auto* desc = static_cast<const PinDescription*>(pointer);
        if (answer != 0 && desc != nullptr && desc->direction == pinOutput && desc->dataType == pinTypeAudio &&
            firstAudioOutput == nullptr) {
            firstAudioOutput = desc->variable;
        }
        return answer;
    }
    if (opcode == dispatchGetPinProperties && hasFault("foreign")) {
        const intptr_t answer = realDispatcher(record, opcode, index, value, pointer, opt);
        if (answer != 0 && pointer != nullptr) static_cast<PinDescription*>(pointer)->name = foreignPinName(index);
        return answer;
    }
    if (opcode == 255 && hasFault("opcode")) return 7;
    if (opcode == dispatchOpen && hasFault("crash") && madeWithoutCallback.count(record) != 0) crashHere();
    if (opcode == dispatchSetBlockSize && value == 1 && hasFault("hang")) {
        while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (opcode == dispatchClose) madeWithoutCallback.erase(record);
    const intptr_t answer = realDispatcher(record, opcode, index, value, pointer, opt);
    if (opcode != dispatchClose) wrapProcess(record);
    return answer;
}

// Loading the library runs this before anything else.
[[maybe_unused]] const bool loaded = [] {
    if (hasFault("load-crash")) crashHere();
    return true;
}();

// A record that passes the host's checks but whose entries point at data.
unsigned char notCode[64];
ModuleRecord garbageRecord;

}  // namespace

QX_EXPORT int32_t QX_CDECL getModuleProperties(int32_t index, ModuleProperties* props) {
    if (hasFault("properties-abort")) std::abort();
    if (!loadRealModule()) return 0;
    const int32_t answer = realProperties(index, props);
    if (answer == 1 && hasFault("foreign")) {
        props->id = "QX_Foreign";
        props->name = "Foreign module";
    }
    return answer;
}

QX_EXPORT ModuleRecord* QX_CDECL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    if (hasFault("make-crash")) crashHere();
    if (hasFault("make-exit")) std::_Exit(0);
    if (hasFault("garbage-record")) {
        garbageRecord.magic = qxRecordMagic;
        garbageRecord.version = qxRecordVersion;
        garbageRecord.module = notCode;
        garbageRecord.dispatcher = asFunction<DispatcherEntry>(notCode);
        garbageRecord.process = asFunction<ProcessFunction>(notCode);
        garbageRecord.event = asFunction<EventEntry>(notCode);
        return &garbageRecord;
    }
    if (!loadRealModule()) return nullptr;
    ModuleRecord* record = realMake(index, kind, callback, hostData);
    if (record == nullptr) return nullptr;
    realDispatcher = record->dispatcher;
    record->dispatcher = brokenDispatcher;
    if (hasFault("allocate") || hasFault("denormal")) {
        firstAudioOutput = nullptr;
        lastRecord = record;
        realEvent = record->event;
        record->event = brokenEvent;
        wrapProcess(record);
    }
    if (callback == nullptr) madeWithoutCallback.insert(record);
    return record;
}
