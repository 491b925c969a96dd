// The \\?\ form of a long name: what Windows needs behind the prefix, which
// wine also takes in looser forms (a doubled backslash after UNC, say).
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "wave/long_name.h"

namespace {

TEST(LongName, TakesThePrefixOfItsKind) {
    const struct {
        const wchar_t* absolute;
        const wchar_t* prefixed;
    } cases[] = {
        {L"C:\\music\\loop.wav", L"\\\\?\\C:\\music\\loop.wav"},
        {L"\\\\server\\share\\loop.wav", L"\\\\?\\UNC\\server\\share\\loop.wav"},
        {L"\\\\?\\C:\\music\\loop.wav", L"\\\\?\\C:\\music\\loop.wav"},
        {L"\\\\?\\UNC\\server\\share\\loop.wav", L"\\\\?\\UNC\\server\\share\\loop.wav"},
        {L"\\\\.\\NUL", L"\\\\.\\NUL"},
    };
    for (const auto& c : cases) {
        std::wstring buffer(longNameRoom, L'#');
        buffer += c.absolute;
        wchar_t* const absolute = buffer.data() + longNameRoom;
        const wchar_t* const name = withLongNamePrefix(absolute);
        EXPECT_GE(name, buffer.data());
        EXPECT_EQ(std::wstring(name), c.prefixed);
        EXPECT_EQ(std::wcslen(name), std::wcslen(c.prefixed));
    }
}

}  // namespace
