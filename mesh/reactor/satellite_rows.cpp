#include "satellite_rows.h"

#include "mac_text.h"
#include "store.h"

#include <cctype>
#include <strings.h>

namespace {

constexpr size_t SEARCH_AT = 8, SEARCH_LEN = 4;
constexpr size_t MAC_TEXT_LEN = 17;

bool is_mac_text(std::string_view text)
{
    uint8_t mac[6];
    return text.size() == MAC_TEXT_LEN && parse_mac(text, mac);
}

// A cursor over JSON text: just what an object of texts needs.
struct json_cursor {
    std::string_view text;

    void skip_blanks()
    {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text[0])) != 0)
            text.remove_prefix(1);
    }
    bool take(char c)
    {
        skip_blanks();
        if (text.empty() || text[0] != c)
            return false;
        text.remove_prefix(1);
        return true;
    }
    // A JSON string; an escape keeps the character after the backslash (a MAC text has none).
    bool string(std::string &out)
    {
        out.clear();
        if (!take('"'))
            return false;
        while (!text.empty()) {
            char c = text[0];
            text.remove_prefix(1);
            if (c == '"')
                return true;
            if (c == '\\') {
                if (text.empty())
                    return false;
                c = text[0];
                text.remove_prefix(1);
            }
            out += c;
        }
        return false;
    }
};

bool holds_search(const satellite_row &row, std::string_view search)
{
    for (const auto &mac : row.macs)
        if (mac.compare(SEARCH_AT, SEARCH_LEN, search) == 0)
            return true;
    return false;
}

bool holds_mac(const satellite_row &row, std::string_view mac)
{
    for (const auto &held : row.macs)
        if (held.size() == mac.size() && strncasecmp(held.data(), mac.data(), mac.size()) == 0)
            return true;
    return false;
}

bool all_digits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0)
            return false;
    return true;
}

}  // namespace

std::vector<std::string> held_macs(std::string_view mac_addrs)
{
    std::vector<std::string> macs;
    json_cursor in{mac_addrs};
    if (!in.take('{') || in.take('}'))
        return macs;
    std::string key, value;
    do {
        if (!in.string(key) || !in.take(':') || !in.string(value))
            return macs;
        if (is_mac_text(value))
            macs.push_back(value);
    } while (in.take(','));
    return macs;
}

std::vector<satellite_row> parse_satellite_rows(std::string_view select_output)
{
    std::vector<satellite_row> rows;
    bool in_row = false;
    for (const auto &[column, value] : store_fields(select_output)) {
        if (column == "id") {
            in_row = all_digits(value);
            if (in_row)
                rows.push_back({value, {}, {}, {}});
            continue;
        }
        if (!in_row)
            continue;
        satellite_row &row = rows.back();
        if (column == "serial_no")
            row.serial = value;
        else if (column == "mac_bh")
            row.mac_bh = value;
        else if (column == "mac_addrs")
            row.macs = held_macs(value);
    }
    return rows;
}

std::string_view row_search_text(std::string_view base_mac)
{
    if (base_mac.size() < SEARCH_AT + SEARCH_LEN)
        return {};
    return base_mac.substr(SEARCH_AT, SEARCH_LEN);
}

row_choice choose_row(const std::vector<satellite_row> &rows, std::string_view base_mac,
                      std::string_view sender)
{
    row_choice choice;
    std::string_view search = row_search_text(base_mac);
    if (search.empty())
        return choice;
    const satellite_row *own = nullptr, *whole = nullptr, *free = nullptr;
    for (const auto &row : rows) {
        if (!holds_search(row, search))
            continue;
        if (row.mac_bh == sender) {
            own = own ? own : &row;
        } else if (row.mac_bh.empty()) {
            free = free ? free : &row;
            if (whole == nullptr && holds_mac(row, base_mac))
                whole = &row;
        } else if (choice.claimed == nullptr) {
            choice.claimed = &row;
        }
    }
    choice.row = own ? own : whole ? whole : free;
    if (choice.row != nullptr)
        choice.claimed = nullptr;
    return choice;
}
