/*
 * Converts between the tool's UTF-8 and Windows wide strings, and finds the running executable's
 * path.
 */
#include "tools/common/windows_text.h"

#if defined(_WIN32)

#include <windows.h>

#include "tools/common/unicode_text.h"

namespace quillotron {

std::wstring wideFromTool(const std::string& text) { return wideOf(text); }

std::string toolFromWide(const std::wstring& text) { return utf8Of(text); }

// A length equal to the buffer size means the path was cut short, so the buffer doubles, 512 to
// 1024, and tries again.
std::wstring runningExecutable() {
    std::wstring path(512, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace quillotron

#endif
