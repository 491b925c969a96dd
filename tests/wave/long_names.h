// Files at long names, for the tests of the open of a name of MAX_PATH
// characters or more: names spelled out to a length, the name as the host
// hands it to the module (in the ANSI code page on Windows), and scratch
// folders removed with everything in them, also past MAX_PATH.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace longnames {

namespace fs = std::filesystem;
using NameText = fs::path::string_type;  // wide on Windows
inline constexpr fs::path::value_type separator = fs::path::preferred_separator;

// The name as the host hands it over: in the ANSI code page on Windows;
// none when a character of it has no place there.
inline std::optional<std::string> hostName(const NameText& name) {
#if defined(_WIN32)
    BOOL lost = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, nullptr, 0, nullptr, &lost);
    if (length <= 0 || lost) return std::nullopt;
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, text.data(), length, nullptr, nullptr);
    text.pop_back();
    return text;
#else
    return name;
#endif
}

// `head`, then folders of up to 60 characters and a file name of 10 to 70,
// `length` characters in all.
inline NameText spelledOut(NameText head, size_t length) {
    while (length - head.size() > 70) {
        head += NameText(std::min<size_t>(60, length - head.size() - 12), 'd');
        head += separator;
    }
    return head + NameText(length - head.size() - 4, 'f') + NameText{'.', 'w', 'a', 'v'};
}

#if defined(_WIN32)
// Through \\?\ names: the C runtime's functions under std::filesystem stop
// at MAX_PATH.
inline void removeLongTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeLongTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}
#endif

// A folder and everything in it.
inline void removeTree(const fs::path& folder) {
#if defined(_WIN32)
    removeLongTree(L"\\\\?\\" + fs::absolute(folder).lexically_normal().native());
#else
    std::error_code ignored;
    fs::remove_all(folder, ignored);
#endif
}

inline std::string processNumber() {
#if defined(_WIN32)
    return std::to_string(GetCurrentProcessId());
#else
    return std::to_string(getpid());
#endif
}

// A fresh folder in the temporary folder, named for `purpose` and this
// process, and any folders added; all are removed at the end, and the
// current folder is put back as it was.
class Scratch {
public:
    explicit Scratch(const std::string& purpose)
        : base(fs::temp_directory_path() / (purpose + "_" + processNumber())) {
        removeTree(base);
        fs::create_directories(base);
        folders.push_back(base);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::current_path(before, ignored);
        for (const fs::path& folder : folders) removeTree(folder);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& folder() const { return base; }
    NameText head() const { return base.native() + separator; }
    void alsoRemove(const fs::path& folder) { folders.push_back(folder); }

private:
    fs::path base;
    fs::path before = fs::current_path();
    std::vector<fs::path> folders;
};

// A copy of `source` at `file`, its folders made.
inline void copyTo(const fs::path& source, const fs::path& file) {
    const fs::path plain = file.lexically_normal();
    fs::create_directories(plain.parent_path());
    fs::copy_file(source, plain, fs::copy_options::overwrite_existing);
}

}  // namespace longnames
