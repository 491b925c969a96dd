/*
 * Derives the module's path from the place of the running executable. executableFolder finds the
 * folder, and defaultModulePath forms two candidates from it, of which only the first is looked
 * for on disk.
 */
#include "tools/common/module_location.h"

#include <filesystem>
#include <system_error>

#include "tools/common/unicode_text.h"

#if defined(_WIN32)
#include "tools/common/windows_text.h"
#endif

namespace quillotron {

namespace {

constexpr const char* moduleFileName = "Module.sem";

// The paths are joined and cut as text: on Windows path::string() gives
// UTF-8 whatever the tool's narrow text is.
#if defined(_WIN32)
constexpr const char* separators = "\\/";
constexpr char separator = '\\';
#else
constexpr const char* separators = "/";
constexpr char separator = '/';
#endif

std::string parentOf(const std::string& path) {
    const size_t cut = path.find_last_of(separators);
    // A bare name gives an empty string, and so does an entry directly under the root, such as
    // /tool.
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

std::string executableFolder() {
#if defined(_WIN32)
    return parentOf(toolFromWide(runningExecutable()));
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path().string();
#endif
}

std::string defaultModulePath() {
    const std::string folder = executableFolder();
    if (folder.empty()) return moduleFileName;
    const std::string beside = folder + separator + moduleFileName;
    const std::string buildRoot = parentOf(folder) + separator + moduleFileName;
    std::error_code error;
    // With the error argument a failed look does not throw but counts as absent, and the
    // build-root path is then returned unchecked.
    if (std::filesystem::exists(pathOf(beside), error)) return beside;
    return buildRoot;
}

}  // namespace quillotron
