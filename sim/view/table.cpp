/*
 * Lays out rows as text columns in two passes, first measuring the widest cell of each column,
 * then padding to it. The header fixes the number of columns: extra cells are dropped and missing
 * ones are left blank.
 */
#include "table.h"

#include <algorithm>

namespace {

// Display width of UTF-8 text: one column per character.
size_t width_of(const std::string &text)
{
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte é is one
    // column.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Control characters of stored values are shown, not obeyed.
std::string printable(const std::string &text)
{
    std::string out;
    // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters.
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7f)
            out += '?';
        else
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

std::string text_table::render(const std::string &indent) const
{
    std::vector<std::vector<std::string>> all;
    all.push_back(header_);
    for (const auto &r : rows_) {
        // Cells are made printable before measuring, since a newline grows to two characters.
        std::vector<std::string> shown;
        for (const auto &cell : r)
            shown.push_back(printable(cell));
        all.push_back(shown);
    }
    std::vector<size_t> widths(header_.size(), 0);
    for (const auto &r : all)
        for (size_t i = 0; i < r.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], width_of(r[i]));
    std::string out;
    for (const auto &r : all) {
        std::string line = indent;
        for (size_t i = 0; i < widths.size(); ++i) {
            std::string cell = i < r.size() ? r[i] : "";
            line += cell;
            // The width is the column's maximum, so the subtraction cannot wrap; two spaces
            // separate columns.
            if (i + 1 < widths.size())
                line += std::string(widths[i] - width_of(cell) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
    return out;
}
