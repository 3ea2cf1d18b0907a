/*
 * Reads and edits "KEY=VALUE" text held in memory; it opens no file itself. One private line
 * reader decides what counts as a fact, and the listing, the lookup and the replacement all go
 * through it, so they agree on which lines to pass over.
 */
#include "board_facts.h"

#include "files.h"

namespace {

// A fact line: its key and value; false for comments, empty lines and lines without '='.
bool fact_of(std::string_view line, std::string_view &key, std::string_view &value)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // The first '=' splits the line, so "A=b=c" gives key A and value "b=c". Blanks around the key
    // or value are kept.
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string_view::npos)
        return false;
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
    return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_board_facts(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> facts;
    for (const auto &line : split_lines(text)) {
        // These views point into line and end with it, so the stored facts are copies.
        std::string_view key, value;
        if (fact_of(line, key, value))
            facts.emplace_back(key, value);
    }
    return facts;
}

std::optional<std::string> board_fact(std::string_view text, std::string_view key)
{
    for (const auto &line : split_lines(text)) {
        std::string_view k, v;
        if (fact_of(line, k, v) && k == key)
            return std::string(v);
    }
    return std::nullopt;
}

std::string with_board_fact(std::string_view text, std::string_view key, std::string_view value)
{
    std::string out;
    bool found = false;
    for (const auto &line : split_lines(text)) {
        std::string_view k, v;
        // Once one fact is replaced, later ones with the same key pass through unchanged.
        if (!found && fact_of(line, k, v) && k == key) {
            out += std::string(key) + "=" + std::string(value) + "\n";
            found = true;
        } else {
            out += line + "\n";
        }
    }
    if (!found)
        out += std::string(key) + "=" + std::string(value) + "\n";
    return out;
}
