// Plain-text tables of the tool's reports: columns padded to their widest
// cell, two spaces apart.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillotron {

using TableRow = std::vector<std::string>;

// The columns a terminal shows UTF-8 text in: a character is one column,
// a wide East Asian one two, a combining mark none.
size_t displayWidth(std::string_view utf8);

// Writes each row on a line of its own, after `indent`.
void printTable(std::ostream& out, const std::vector<TableRow>& rows, const std::string& indent = "");

}  // namespace quillotron
