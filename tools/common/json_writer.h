// JsonWriter: the summaries behind `--json`. Writes one JSON document with
// objects, arrays, strings (escaped; a byte of a name that is not UTF-8
// becomes U+FFFD, so that the document is UTF-8), numbers, booleans and
// null, two spaces per level; the caller opens and closes every object and array it starts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillotron {

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out(out) {}
    ~JsonWriter() { if (depth.empty()) out << '\n'; }

    JsonWriter& beginObject() { return open('{'); }
    JsonWriter& endObject() { return close('}'); }
    JsonWriter& beginArray() { return open('['); }
    JsonWriter& endArray() { return close(']'); }
    // The name of the next member of the current object.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(int64_t number);
    JsonWriter& value(int32_t number) { return value(int64_t{number}); }
    JsonWriter& value(uint32_t number) { return value(int64_t{number}); }
    JsonWriter& value(double number);  // null when not finite
    JsonWriter& value(bool flag);
    JsonWriter& null();

    static std::string quoted(std::string_view text);

private:
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    void beforeValue();
    void newline();

    std::ostream& out;
    std::vector<bool> depth;  // per open level: something was written in it
    bool afterKey = false;
};

}  // namespace quillotron
