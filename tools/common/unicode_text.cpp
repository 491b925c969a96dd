/*
 * Keeps the tool's text in UTF-8 and converts it where it meets the system: file names, arguments
 * and the console. On Windows names go through UTF-16, or through the ANSI code page for the host,
 * and console output passes a ConsoleTextBuffer that holds back a cut-off character until its
 * other bytes arrive. Elsewhere the bytes pass through unchanged. The UTF-8 check in openingAt()
 * is common to all platforms and decides both what is a whole character and what is merely an
 * unfinished one.
 */
#include "tools/common/unicode_text.h"

#include <iostream>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace quillotron {

namespace {

// How the bytes from `at` open a UTF-8 character: the length its first byte
// announces (0: none can start there) and how many of its bytes are there
// and well-formed.
struct Opening {
    size_t length = 0;
    size_t wellFormed = 0;
};

// Keeps the announced length apart from the bytes found, so that callers can tell a cut-off
// character from a broken one: E2 82 at the end of the text gives {3, 2}, a lone 80 gives {0, 0}.
Opening openingAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const size_t left = text.size() - at;
    if (left == 0) return {};
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, 1};
    Opening opening;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        opening.length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        opening.length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        opening.length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return {};
    }
    opening.wellFormed = 1;
    // Only the second byte has a range that depends on the first; the later ones need just the
    // continuation bits 10xxxxxx.
    if (left > 1 && byte(1) >= low && byte(1) <= high) {
        opening.wellFormed = 2;
        while (opening.wellFormed < opening.length && opening.wellFormed < left &&
               (byte(opening.wellFormed) & 0xC0) == 0x80)
            ++opening.wellFormed;
    }
    return opening;
}

}  // namespace

// 0 stands for broken and cut-off characters alike, and for the end of the text. A caller walking
// the text must then step on by itself, or it would never advance.
size_t utf8CharacterLength(std::string_view text, size_t at) {
    const Opening opening = openingAt(text, at);
    return opening.length > 0 && opening.wellFormed == opening.length ? opening.length : 0;
}

#if defined(_WIN32)

std::wstring wideOf(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // The first call only measures, the second fills. With flags 0, malformed bytes become U+FFFD
    // instead of failing the conversion.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string utf8Of(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

namespace {

// `wide` in the ANSI code page; none when the code page lacks a letter of it.
std::optional<std::string> ansiOf(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    BOOL lost = FALSE;
    // Without WC_NO_BEST_FIT_CHARS Windows would put a similar letter for a missing one without
    // setting `lost`, and the result would name another file.
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &lost);
    if (length <= 0 || lost) return std::nullopt;
    std::string ansi(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, ansi.data(), length, nullptr, &lost);
    if (lost) return std::nullopt;
    return ansi;
}

// The console behind `stream`; none when it goes to a file or a pipe.
HANDLE consoleOf(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode() succeeds only for a console handle, so the call itself is the test; the
    // mode is not used.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

void writeConsole(HANDLE console, std::wstring_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD count = static_cast<DWORD>(std::min<size_t>(text.size(), 16384));
        // A call may take only part of the text, so the loop goes on from what was written. Zero
        // written ends it too, or it would spin.
        if (!WriteConsoleW(console, text.data(), count, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

// Whether the bytes from `at` to the end are the start of one UTF-8
// character, cut off.
bool startOfCharacter(std::string_view text, size_t at) {
    const Opening opening = openingAt(text, at);
    // Every byte left must belong to the character: E2 82 qualifies, E2 41 does not, since only
    // one of its two bytes is well-formed.
    return opening.wellFormed == text.size() - at && opening.wellFormed < opening.length;
}

std::optional<std::wstring> systemShortName(const std::wstring& path) {
    // The measuring call counts the terminating null, the filling call does not. A second result
    // of `length` or more therefore means the name has grown in between.
    const DWORD length = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (length == 0) return std::nullopt;
    std::wstring shortName(length, L'\0');
    const DWORD written = GetShortPathNameW(path.c_str(), shortName.data(), length);
    if (written == 0 || written >= length) return std::nullopt;
    shortName.resize(written);
    return shortName;
}

ShortNameLookup shortNameOf = systemShortName;

}  // namespace

// Returns the lookup in force before, so that the caller can put it back; null restores the
// system's own.
ShortNameLookup replaceShortNameLookup(ShortNameLookup lookup) {
    const ShortNameLookup before = shortNameOf;
    shortNameOf = lookup != nullptr ? lookup : systemShortName;
    return before;
}

std::optional<std::string> shortPathOf(const std::string& utf8) {
    const std::optional<std::wstring> shortName = shortNameOf(wideOf(utf8));
    // The ANSI conversion serves only as a test here: a short name the code page cannot hold is
    // refused, and the result is still UTF-8.
    if (!shortName || !ansiOf(*shortName)) return std::nullopt;
    return utf8Of(*shortName);
}

std::optional<std::string> ansiPathOf(const std::string& utf8) {
    const std::wstring wide = wideOf(utf8);
    // The full name is preferred; the short one is looked up only when the code page lacks a
    // letter of it.
    if (std::optional<std::string> ansi = ansiOf(wide)) return ansi;
    const std::optional<std::wstring> shortName = shortNameOf(wide);
    if (!shortName) return std::nullopt;
    return ansiOf(*shortName);
}

ConsoleTextBuffer::int_type ConsoleTextBuffer::overflow(int_type c) {
    // An eof argument carries no byte to write; not_eof() reports success, as eof would mean
    // failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
}

std::streamsize ConsoleTextBuffer::xsputn(const char* text, std::streamsize count) {
    // New bytes join those held back, so a character split between writes comes out whole: C3
    // writes nothing, and A9 in the next write completes the é.
    pending.append(text, static_cast<size_t>(count));
    std::string whole;
    size_t at = 0;
    while (at < pending.size()) {
        const size_t length = utf8CharacterLength(pending, at);
        if (length > 0) {
            whole.append(pending, at, length);
            at += length;
        } else if (startOfCharacter(pending, at)) {
            break;  // the rest of it comes with the next write
        } else {
            // U+FFFD in UTF-8, one for each byte that fits no character; moving on by a single
            // byte lets a valid character right after it survive.
            whole += "\xEF\xBF\xBD";
            ++at;
        }
    }
    pending.erase(0, at);
    if (!whole.empty()) write(wideOf(whole));
    // Bytes held back count as taken, otherwise the stream would report a failed write.
    return count;
}

int ConsoleTextBuffer::sync() {
    // At most three bytes can wait here, the start of a four-byte character; each is shown as one
    // U+FFFD.
    if (!pending.empty()) {
        // A cut-off character at a flush stays cut off.
        write(std::wstring(pending.size(), L'\xFFFD'));
        pending.clear();
    }
    return 0;
}

#endif

std::filesystem::path pathOf(const std::string& utf8) {
#if defined(_WIN32)
    return std::filesystem::path(wideOf(utf8));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string textOf(const std::filesystem::path& path) {
#if defined(_WIN32)
    return utf8Of(path.native());
#else
    return path.native();
#endif
}

std::FILE* openFile(const std::string& utf8, const char* mode) {
#if defined(_WIN32)
    return _wfopen(wideOf(utf8).c_str(), wideOf(mode).c_str());
#else
    return std::fopen(utf8.c_str(), mode);
#endif
}

// The quotes are part of what SpooledInput::named() searches for. The first literal below has to
// match standardInputName.
std::string shownPath(const std::string& path) {
#if defined(_WIN32)
    // The standard streams are named, not paths.
    if (path == "standard input" || path == "standard output") return path;
    return "\"" + path + "\"";
#else
    return path;
#endif
}

std::string hostPathOf(const std::string& utf8) {
#if defined(_WIN32)
    // Falls back to the UTF-8 bytes when neither the name nor its short form fits the code page,
    // so the caller gets a name in each case.
    return ansiPathOf(utf8).value_or(utf8);
#else
    return utf8;
#endif
}

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // The wide command line is used only if it splits into as many arguments as the runtime
    // counted; otherwise argv is taken as it is.
    if (wide != nullptr && count == argc) {
        for (int k = 0; k < count; ++k) texts.push_back(utf8Of(wide[k]));
    }
    if (wide != nullptr) LocalFree(wide);
#endif
    // Linux, or a command line that parses otherwise than the runtime's.
    if (texts.empty()) texts.assign(argv, argv + argc);
    // Taken only after `texts` is complete: a growing vector moves its strings, and short ones
    // keep their characters inside the object. The closing null matches argv's.
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
}

void useUnicodeConsole() {
#if defined(_WIN32)
    // Never freed: std::cout and std::cerr are flushed after static objects are gone.
    if (HANDLE console = consoleOf(stdout)) {
        // What the old buffer still holds must go out before the swap to keep its place in the
        // output.
        std::cout.flush();
        std::cout.rdbuf(new ConsoleTextBuffer([console](std::wstring_view text) { writeConsole(console, text); }));
    }
    if (HANDLE console = consoleOf(stderr)) {
        std::cerr.flush();
        std::cerr.rdbuf(new ConsoleTextBuffer([console](std::wstring_view text) { writeConsole(console, text); }));
    }
#endif
}

void writeText(std::FILE* stream, std::string_view utf8) {
#if defined(_WIN32)
    if (HANDLE console = consoleOf(stream)) {
        // The console is written to directly, past stdio, so text already buffered in `stream` has
        // to go first.
        std::fflush(stream);
        ConsoleTextBuffer buffer([console](std::wstring_view text) { writeConsole(console, text); });
        buffer.sputn(utf8.data(), static_cast<std::streamsize>(utf8.size()));
        return;
    }
#endif
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace quillotron
