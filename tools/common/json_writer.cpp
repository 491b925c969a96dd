/*
 * Writes JSON straight to the stream as the calls come, keeping only a stack of open levels and a
 * flag for a pending key. Each key, value and opening bracket first goes through beforeValue,
 * which places the comma and the line break. Calls must therefore follow the document's order: a
 * key before each member's value, and a close for each open.
 */
#include "tools/common/json_writer.h"

#include <cmath>
#include <cstdio>

#include "tools/common/unicode_text.h"

namespace quillotron {

std::string JsonWriter::quoted(std::string_view text) {
    std::string result = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': result += "\\\""; break;
        case '\\': result += "\\\\"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        default:
            if (u < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                result += escaped;
            } else if (u < 0x80) {
                result += c;
            } else if (const size_t length = utf8CharacterLength(text, i)) {
                result.append(text.substr(i, length));  // UTF-8 passes through
                // One less than the length, because the loop's ++i steps over the last byte.
                i += length - 1;
            } else {
                // A byte that begins no well-formed sequence (a file name
                // in another encoding): the replacement character, as JSON
                // must be UTF-8.
                result += "\\ufffd";
            }
        }
    }
    return result + "\"";
}

void JsonWriter::newline() {
    out << '\n' << std::string(2 * depth.size(), ' ');
}

void JsonWriter::beforeValue() {
    // The key already wrote the comma and indentation, so its value follows on the same line.
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (depth.empty()) return;
    if (depth.back()) out << ',';
    depth.back() = true;
    newline();
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    out << quoted(name) << ": ";
    afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::open(char bracket) {
    beforeValue();
    out << bracket;
    depth.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    // An empty object or array closes on the same line, as {} or []. The level is popped before
    // the line break so that the bracket lines up with its opener's level.
    const bool any = depth.back();
    depth.pop_back();
    if (any) newline();
    out << bracket;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    out << quoted(text);
    return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
    beforeValue();
    out << number;
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    // Handed over before beforeValue runs, since null() calls it itself; twice would write a stray
    // comma.
    if (!std::isfinite(number)) return null();
    beforeValue();
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", number);
    out << text;
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    out << (flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out << "null";
    return *this;
}

}  // namespace quillotron
