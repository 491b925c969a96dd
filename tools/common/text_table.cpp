#include "tools/common/text_table.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "tools/common/unicode_text.h"

namespace quillotron {
namespace {

// The columns a terminal gives one character: two for the wide East Asian
// ones (ideographs, kana, hangul, fullwidth forms), none for a combining
// mark, one for the rest.
size_t columnsOf(uint32_t c) {
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFE0F) return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                      (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

}  // namespace

size_t displayWidth(std::string_view utf8) {
    size_t width = 0;
    for (size_t at = 0; at < utf8.size();) {
        const size_t length = utf8CharacterLength(utf8, at);
        if (length == 0) {  // a byte that is no character shows as one
            ++width;
            ++at;
            continue;
        }
        uint32_t c = length == 1 ? static_cast<unsigned char>(utf8[at])
                                 : static_cast<unsigned char>(utf8[at]) & (0x7Fu >> length);
        for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3Fu);
        width += columnsOf(c);
        at += length;
    }
    return width;
}

void printTable(std::ostream& out, const std::vector<TableRow>& rows, const std::string& indent) {
    std::vector<size_t> widths;
    for (const TableRow& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
    for (const TableRow& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - displayWidth(row[c]) + 2, ' ');
        }
        out << indent << line << '\n';
    }
}

}  // namespace quillotron
