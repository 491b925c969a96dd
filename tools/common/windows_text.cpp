#include "tools/common/windows_text.h"

#if defined(_WIN32)

#include <windows.h>

namespace quillotron {

namespace {
constexpr UINT toolCodePage = CP_ACP;
}

std::wstring wideFromTool(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(toolCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(toolCodePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string toolFromWide(const std::wstring& text) {
    if (text.empty()) return {};
    const int length =
        WideCharToMultiByte(toolCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(toolCodePage, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

}  // namespace quillotron

#endif
