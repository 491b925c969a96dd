/*
 * Opens a module's shared library at run time and gives access to its two entry points, keeping
 * the platform differences in a few helpers with matching signatures. Loading drops what was open,
 * checks that the file can be read, opens it and then looks up both exports; the handle stays open
 * only when both are found. The entry points are valid only while the handle is open, so all three
 * are cleared together and the forwarding calls need only test their own pointer for null.
 * Function pointers taken from the library dangle once it is unloaded.
 */
#include "hostsim/module_library.h"

#include <cstdio>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostsim {

namespace {

#if defined(_WIN32)
// The UTF-8 name as Windows' wide functions take it, with backslashes.
std::wstring windowsPath(const std::string& path) {
    // One wide unit per byte is always enough: a two-byte UTF-8 character becomes one unit, a
    // four-byte one becomes two.
    std::wstring wide(path.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                                           static_cast<int>(wide.size()));
    // The length was passed explicitly, so no terminator is counted. An empty path or a failed
    // conversion gives 0 and thus an empty name.
    wide.resize(length > 0 ? static_cast<size_t>(length) : 0);
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return wide;
}
#endif

// Opening the file first lets load() tell a missing file from one the loader refuses.
bool fileReadable(const std::string& path) {
#if defined(_WIN32)
    std::FILE* file = _wfopen(windowsPath(path).c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

#if defined(_WIN32)
std::string lastWindowsError() {
    // Read before any other system call can overwrite it.
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, text, sizeof text, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

void* openLibrary(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryW(windowsPath(path).c_str());
    if (module == nullptr) error = lastWindowsError();
    return reinterpret_cast<void*>(module);
}

void* findExport(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* openLibrary(const std::string& path, std::string& error) {
    // A name without a slash would be searched on the library path; the
    // host means a file, so make it one.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* text = dlerror();
        error = text != nullptr ? text : "dlopen failed";
    }
    return handle;
}

void* findExport(void* handle, const char* name) { return dlsym(handle, name); }

void closeLibrary(void* handle) { dlclose(handle); }
#endif

// Copies the pointer's bits, since C++ does not guarantee a cast from object to function pointer.
// A null address stays null, which load() relies on to detect a missing export.
template <typename Fn>
Fn asFunction(void* address) {
    Fn fn;
    static_assert(sizeof fn == sizeof address);
    __builtin_memcpy(&fn, &address, sizeof fn);
    return fn;
}

}  // namespace

const char* describe(LoadResult result) {
    switch (result) {
    case LoadResult::ok: return "loaded";
    case LoadResult::fileMissing: return "no such file";
    case LoadResult::cannotLoad: return "not a loadable module library";
    case LoadResult::missingProperties: return "no export named " QX_EXPORT_GET_PROPERTIES;
    case LoadResult::missingMakeModule: return "no export named " QX_EXPORT_MAKE_MODULE;
    }
    return "unknown load result";
}

ModuleLibrary::~ModuleLibrary() { unload(); }

// The members start out null, so the unload() inside the assignment has nothing to close.
ModuleLibrary::ModuleLibrary(ModuleLibrary&& other) noexcept { *this = std::move(other); }

ModuleLibrary& ModuleLibrary::operator=(ModuleLibrary&& other) noexcept {
    if (this == &other) return *this;
    unload();
    // Emptying the source keeps its destructor from closing the handle a second time. A
    // HostInstance refers to the library object itself, so one made from the source would then see
    // an empty library.
    handle = std::exchange(other.handle, nullptr);
    getProperties = std::exchange(other.getProperties, nullptr);
    make = std::exchange(other.make, nullptr);
    filePath = std::move(other.filePath);
    lastError = std::move(other.lastError);
    return *this;
}

LoadResult ModuleLibrary::load(const std::string& path) {
    unload();
    filePath = path;
    lastError.clear();
    if (!fileReadable(path)) {
        lastError = describe(LoadResult::fileMissing);
        return LoadResult::fileMissing;
    }
    handle = openLibrary(path, lastError);
    if (handle == nullptr) return LoadResult::cannotLoad;

    getProperties = asFunction<GetModulePropertiesFn>(findExport(handle, QX_EXPORT_GET_PROPERTIES));
    make = asFunction<MakeModuleFn>(findExport(handle, QX_EXPORT_MAKE_MODULE));
    // Decided before unload() clears the pointers. A file lacking both exports reports
    // missingProperties.
    const LoadResult result = getProperties == nullptr ? LoadResult::missingProperties
                              : make == nullptr        ? LoadResult::missingMakeModule
                                                       : LoadResult::ok;
    if (result != LoadResult::ok) {
        unload();
        filePath = path;
        lastError = describe(result);
    }
    return result;
}

// Repeated calls are harmless because the handle is nulled. The path and error text stay, still
// describing the last load.
void ModuleLibrary::unload() {
    if (handle != nullptr) closeLibrary(handle);
    handle = nullptr;
    getProperties = nullptr;
    make = nullptr;
}

// With nothing loaded, props is left untouched.
int32_t ModuleLibrary::properties(int32_t index, ModuleProperties& props) const {
    return getProperties != nullptr ? getProperties(index, &props) : 0;
}

// Null can mean either that nothing is loaded or that the entry itself returned null; loaded()
// tells them apart.
ModuleRecord* ModuleLibrary::makeModule(int32_t index, int32_t kind, HostCallback callback,
                                        void* hostData) const {
    return make != nullptr ? make(index, kind, callback, hostData) : nullptr;
}

}  // namespace hostsim
