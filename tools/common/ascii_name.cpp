/*
 * Turns file names into ASCII and finds out whether a path survives conversion to the Windows ANSI
 * code page. Both jobs start by decoding the text into code points. The renaming side maps each
 * point to an ASCII piece and joins them, leaving the folder as it is; the checking side builds
 * UTF-16 from the points and has Windows try the conversion, and a failure becomes a refusal with
 * a reason and a fix. Nothing here renames a file or keeps state between calls.
 */
#include "tools/common/ascii_name.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "tools/common/unicode_text.h"
#include "tools/common/windows_text.h"
#endif

namespace quillotron {

namespace {

// U+00C0 to U+017F: Latin-1's letters and Latin Extended-A, in ASCII.
constexpr const char* latinLetters[] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",  // U+00C0
    "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "Th", "ss",  // U+00D0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",  // U+00E0
    "d", "n", "o", "o", "o", "o", "o", "_", "o", "u", "u", "u", "u", "y", "th", "y",  // U+00F0
    "A", "a", "A", "a", "A", "a", "C", "c", "C", "c", "C", "c", "C", "c", "D", "d",  // U+0100
    "D", "d", "E", "e", "E", "e", "E", "e", "E", "e", "E", "e", "G", "g", "G", "g",  // U+0110
    "G", "g", "G", "g", "H", "h", "H", "h", "I", "i", "I", "i", "I", "i", "I", "i",  // U+0120
    "I", "i", "IJ", "ij", "J", "j", "K", "k", "k", "L", "l", "L", "l", "L", "l", "L",  // U+0130
    "l", "L", "l", "N", "n", "N", "n", "N", "n", "n", "N", "n", "O", "o", "O", "o",  // U+0140
    "O", "o", "OE", "oe", "R", "r", "R", "r", "R", "r", "S", "s", "S", "s", "S", "s",  // U+0150
    "S", "s", "T", "t", "T", "t", "T", "t", "U", "u", "U", "u", "U", "u", "U", "u",  // U+0160
    "U", "u", "U", "u", "W", "w", "Y", "y", "Y", "Z", "z", "Z", "z", "Z", "z", "s",  // U+0170
};

// The code points of `text`: UTF-8 when it is valid UTF-8, else (on
// Windows) the ANSI code page the tool's text is in; -1 for a byte neither
// reads.
std::vector<int32_t> codePoints(const std::string& text) {
    std::vector<int32_t> points;
    bool valid = true;
    for (size_t i = 0; i < text.size() && valid;) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one, such as a stray continuation byte.
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            valid = false;
            break;
        }
        // Keeps the lead byte's payload bits: 5, 4 or 3 of them for lengths 2, 3 and 4. For C3 A9
        // that is 3, then 3 << 6 | 0x29 = 0xE9, é.
        int32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t k = 1; k < length && valid; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    if (valid) return points;
    // One bad sequence rejects the whole text, so points already decoded are dropped before it is
    // read again from the start.
    points.clear();
#if defined(_WIN32)
    const std::wstring wide = wideFromTool(text);
    for (size_t i = 0; i < wide.size(); ++i) {
        const uint32_t unit = wide[i];
        // A surrogate pair becomes one point, so that it later yields one piece: D83C DFB5 gives
        // 0x10000 + 0xF000 + 0x3B5 = 0x1F3B5.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size()) {
            points.push_back(static_cast<int32_t>(0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00)));
            ++i;
        } else {
            points.push_back(static_cast<int32_t>(unit));
        }
    }
#else
    for (const char c : text) points.push_back(static_cast<unsigned char>(c) < 0x80 ? c : -1);
#endif
    return points;
}

std::string asciiOf(int32_t point) {
    if (point >= 0 && point < 0x80) return std::string(1, static_cast<char>(point));
    // The table must keep exactly 192 entries, one for each point of this range; é (0xE9) reads
    // entry 41, "e".
    if (point >= 0xC0 && point < 0x180) return latinLetters[point - 0xC0];
    if (point >= 0x2010 && point <= 0x2015) return "-";  // hyphens and dashes
    if (point == 0x2018 || point == 0x2019) return "'";
    // Also catches the -1 of an unreadable byte, which fails each range test above.
    return "_";
}

}  // namespace

std::string asciiFileName(const std::string& name) {
    std::string ascii;
    for (const int32_t point : codePoints(name)) {
        const std::string piece = asciiOf(point);
        // Underscores already in the name collapse too: "a__b" becomes "a_b".
        if (piece == "_" && !ascii.empty() && ascii.back() == '_') continue;
        ascii += piece;
    }
    // A leading dot starts no extension, so ".wav" is all stem and stays as it is.
    const size_t dot = ascii.rfind('.');
    const std::string stem = ascii.substr(0, dot == std::string::npos || dot == 0 ? ascii.size() : dot);
    // Only the stem is replaced: "日本.wav" has become "_.wav" and ends as "sample.wav". An empty
    // name gives "sample".
    if (std::none_of(stem.begin(), stem.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        ascii = "sample" + ascii.substr(stem.size());
    return ascii;
}

std::optional<std::string> ansiCodePageProblem(const std::string& path) {
#if defined(_WIN32)
    std::wstring wide;
    for (const int32_t point : codePoints(path)) {
        if (point < 0x10000) {
            wide += static_cast<wchar_t>(point);
        } else {
            // Points above 0xFFFF are split again into a surrogate pair, as UTF-16 needs: 0x1F3B5
            // gives D83C and DFB5.
            wide += static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
    }
    BOOL usedDefault = FALSE;
    // With no output buffer the call only measures. The flag forbids look-alike substitutes, which
    // would otherwise pass unnoticed. An empty path is skipped because a length of 0 makes the
    // call fail.
    if (!wide.empty() && (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                              nullptr, 0, nullptr, &usedDefault) == 0 ||
                          usedDefault))
        return "its path holds characters outside this PC's ANSI code page (" + std::to_string(GetACP()) + ")";
#else
    (void)path;
#endif
    return std::nullopt;
}

std::optional<HostPathRefusal> hostPathRefusal(const std::string& path) {
    const std::optional<std::string> problem = ansiCodePageProblem(path);
    if (!problem) return std::nullopt;
    HostPathRefusal refusal;
    refusal.reason = "the host cannot hand it to the module: " + *problem + ", and the host passes the module an ANSI path";
    refusal.fix = "rename the file or move it, so that its path holds only characters of that code page";
#if defined(_WIN32)
    refusal.shortName = shortPathOf(path);
#endif
    return refusal;
}

std::string withAsciiFileName(const std::string& path) {
#if defined(_WIN32)
    // The colon counts as a separator so that a drive prefix without a slash, as in "C:é.wav",
    // stays out of the name.
    const size_t cut = path.find_last_of("/\\:");
#else
    const size_t cut = path.find_last_of('/');
#endif
    // A path that ends in a separator has an empty name, so "sample" is appended to it.
    const size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
    return path.substr(0, nameStart) + asciiFileName(path.substr(nameStart));
}

}  // namespace quillotron
