#include "tools/common/text_table.h"

#include <algorithm>

namespace quillotron {

void printTable(std::ostream& out, const std::vector<TableRow>& rows, const std::string& indent) {
    std::vector<size_t> widths;
    for (const TableRow& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const TableRow& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        out << indent << line << '\n';
    }
}

}  // namespace quillotron
