// The tool's narrow strings and the wide strings of the Windows API.
//
// The tool holds text as UTF-8 (unicode_text.h). Wide calls
// (CreateProcessW, FindFirstFileW, ...) convert here and back.
#pragma once

#if defined(_WIN32)

#include <string>

namespace quillotron {

std::wstring wideFromTool(const std::string& text);
std::string toolFromWide(const std::wstring& text);

// The running executable's own path (GetModuleFileNameW); empty when it
// cannot be told.
std::wstring runningExecutable();

}  // namespace quillotron

#endif
