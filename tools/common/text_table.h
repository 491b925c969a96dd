// Plain-text tables of the tool's reports: columns padded to their widest
// cell, two spaces apart.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quillotron {

using TableRow = std::vector<std::string>;

// Writes each row on a line of its own, after `indent`.
void printTable(std::ostream& out, const std::vector<TableRow>& rows, const std::string& indent = "");

}  // namespace quillotron
