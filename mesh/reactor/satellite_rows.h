// The satellite row a joining node takes on the central node: read from the store's
// `rowctl select satellites -c id,serial_no,mac_bh,mac_addrs` output and chosen by one rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct satellite_row {
    std::string id;
    std::string serial;
    std::string mac_bh;               // empty: no node has claimed the row
    std::vector<std::string> macs;    // the MAC texts `mac_addrs` holds
};

// The MAC texts among the string members of a `mac_addrs` JSON object (radio device name ->
// MAC text), in order. Keys and values that are no MAC text do not count; reading stops at the
// first thing that is not a member of an object of texts.
std::vector<std::string> held_macs(std::string_view mac_addrs);

// The rows of a select of the columns id, serial_no, mac_bh and mac_addrs; each "id = " line
// starts a row. A row whose id is no number is left out.
std::vector<satellite_row> parse_satellite_rows(std::string_view select_output);

// The four characters of a base MAC by which its row is found (offsets 8 to 11); empty when
// the base MAC is too short to hold them.
std::string_view row_search_text(std::string_view base_mac);

struct row_choice {
    const satellite_row *row = nullptr;      // the row to take; null when none
    const satellite_row *claimed = nullptr;  // when refused: the first match, another node's
};

// Among the rows that hold a MAC text with `search` at its offsets 8 to 11: the sender's own row
// (its backhaul MAC is the sender), else a free row that holds the whole base MAC, else the
// first free row. When every match belongs to another node, no row, and `claimed` names the
// first of them; when nothing matches, neither.
row_choice choose_row(const std::vector<satellite_row> &rows, std::string_view base_mac,
                      std::string_view sender);
