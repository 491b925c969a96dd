#include "tools/common/module_location.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quillotron {

namespace {
constexpr const char* moduleFileName = "Module.sem";
}

std::string executableFolder() {
#if defined(_WIN32)
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::filesystem::path(path).parent_path().string();
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path().string();
#endif
}

std::string defaultModulePath() {
    const std::filesystem::path folder = executableFolder();
    if (folder.empty()) return moduleFileName;
    const std::filesystem::path beside = folder / moduleFileName;
    const std::filesystem::path buildRoot = folder.parent_path() / moduleFileName;
    std::error_code error;
    if (std::filesystem::exists(beside, error)) return beside.string();
    return buildRoot.string();
}

}  // namespace quillotron
