// ModuleLibrary: one module file loaded the way the host loads it.
//
// The file is opened at run time (dlopen on Linux, LoadLibraryW of the UTF-8 name on Windows);
// nothing of it is linked in. Its two exports are found by name. The library
// stays loaded until the object is destroyed, so every HostInstance made from
// it must be gone by then.
#pragma once

#include <cstdint>
#include <string>

#include "host/module_abi.h"

namespace hostsim {

enum class LoadResult {
    ok,
    fileMissing,        // no readable file at the path
    cannotLoad,         // the loader refused the file
    missingProperties,  // no export named getModuleProperties
    missingMakeModule,  // no export named makeModule
};

const char* describe(LoadResult result);

class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;
    ModuleLibrary(ModuleLibrary&& other) noexcept;
    ModuleLibrary& operator=(ModuleLibrary&& other) noexcept;

    // Loads the module file at `path`, unloading any file loaded before.
    // On failure, `error()` holds the loader's own explanation.
    LoadResult load(const std::string& path);
    void unload();

    bool loaded() const { return handle != nullptr; }
    const std::string& path() const { return filePath; }
    const std::string& error() const { return lastError; }

    // The two exports; null while nothing is loaded.
    GetModulePropertiesFn propertiesEntry() const { return getProperties; }
    MakeModuleFn makeEntry() const { return make; }

    // Calls getModuleProperties; 0 while nothing is loaded.
    int32_t properties(int32_t index, ModuleProperties& props) const;
    // Calls makeModule; null while nothing is loaded.
    ModuleRecord* makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) const;

private:
    void* handle = nullptr;
    GetModulePropertiesFn getProperties = nullptr;
    MakeModuleFn make = nullptr;
    std::string filePath;
    std::string lastError;
};

}  // namespace hostsim
