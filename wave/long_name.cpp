#include "wave/long_name.h"

#include <cstring>

namespace {

// Writes `prefix` into the characters just before `at`; returns its start.
template <size_t n>
wchar_t* prefixed(wchar_t* at, const wchar_t (&prefix)[n]) {
    static_assert(n - 1 <= longNameRoom);
    std::memcpy(at - (n - 1), prefix, (n - 1) * sizeof(wchar_t));
    return at - (n - 1);
}

}  // namespace

bool namesAWindowsNamespace(const wchar_t* name) {
    return name[0] == L'\\' && name[1] == L'\\' && (name[2] == L'?' || name[2] == L'.') && name[3] == L'\\';
}

wchar_t* withLongNamePrefix(wchar_t* absolute) {
    if (namesAWindowsNamespace(absolute)) return absolute;
    // "\\?\UNC" takes the place of the first backslash of "\\server".
    if (absolute[0] == L'\\' && absolute[1] == L'\\') return prefixed(absolute + 1, L"\\\\?\\UNC");
    return prefixed(absolute, L"\\\\?\\");
}
