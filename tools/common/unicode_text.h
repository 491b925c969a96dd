// Text as the tool holds it, UTF-8, and as each system takes it. Linux
// takes the bytes as they are. Windows takes UTF-16 ("wide") text: the
// command line, file names and the console; the host takes file names in
// the PC's ANSI code page.
//
// Every path the tool is given or makes is UTF-8 in a std::string: turn it
// into a std::filesystem::path with pathOf and back with textOf (a plain
// conversion between the two reads the ANSI code page on Windows), open it
// with openFile, and show it in a message with shownPath.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace quillotron {

std::filesystem::path pathOf(const std::string& utf8);
std::string textOf(const std::filesystem::path& path);

// std::fopen of a UTF-8 name (_wfopen on Windows).
std::FILE* openFile(const std::string& utf8, const char* mode);

// `path` as a message shows it: in double quotes on Windows, so that it can
// be pasted into cmd; as it is on Linux.
std::string shownPath(const std::string& path);

// The name the host hands the module for the file `utf8`: on Windows in the
// ANSI code page (ansiPathOf; as given when it has no such name, which the
// module then cannot open), on Linux as it is.
std::string hostPathOf(const std::string& utf8);

// The length of the well-formed UTF-8 character at `at`; 0 when the bytes
// there are not one (a stray, overlong or cut-off sequence).
size_t utf8CharacterLength(std::string_view text, size_t at);

// main's arguments as UTF-8. On Windows argv is in the ANSI code page,
// which loses letters: the arguments come from the wide command line.
class Utf8Arguments {
public:
    Utf8Arguments(int argc, char** argv);
    int count() const { return static_cast<int>(pointers.size()) - 1; }
    char** values() { return pointers.data(); }

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

// std::cout, std::cerr and writeText show every character on a console
// (Windows: through WriteConsoleW) and write UTF-8 bytes to files and pipes.
void useUnicodeConsole();
void writeText(std::FILE* stream, std::string_view utf8);

#if defined(_WIN32)
std::wstring wideOf(std::string_view utf8);
std::string utf8Of(std::wstring_view wide);

// The name the host can hand the module for `utf8`: the same name in the
// ANSI code page when that code page has every letter of it, else the
// file's short (8.3) name when it has one; none when neither.
std::optional<std::string> ansiPathOf(const std::string& utf8);

// The file's short (8.3) name (UTF-8) as GetShortPathNameW gives it, when
// the ANSI code page can write it; none when its volume makes none (an NTFS
// volume can be set so: the lookup then gives back the long name).
std::optional<std::string> shortPathOf(const std::string& utf8);
// replaceShortNameLookup puts another lookup of short names in the place of
// GetShortPathNameW, so that a test can stand for such a volume, and returns
// the one before.
using ShortNameLookup = std::optional<std::wstring> (*)(const std::wstring& path);
ShortNameLookup replaceShortNameLookup(ShortNameLookup lookup);

// A stream buffer that gives `write` the UTF-8 text put into it as UTF-16,
// whole characters only: a character cut between two writes waits for its
// end. Bytes that are no UTF-8 come out as U+FFFD.
class ConsoleTextBuffer : public std::streambuf {
public:
    explicit ConsoleTextBuffer(std::function<void(std::wstring_view)> writeWide) : write(std::move(writeWide)) {}
    ~ConsoleTextBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    std::function<void(std::wstring_view)> write;
    std::string pending;
};
#endif

}  // namespace quillotron
