/*
 * Formats and parses MAC addresses, with parse_mac cutting the text at colons and leaving each
 * group to mac_group_byte.
 */
#include "mac_text.h"

#include "hex.h"

#include <cstdio>

void mac_text(const uint8_t mac[6], char out[18], bool lower)
{
    std::snprintf(out, 18, lower ? "%02x:%02x:%02x:%02x:%02x:%02x" : "%02X:%02X:%02X:%02X:%02X:%02X",
                  mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

std::string mac_text(const uint8_t mac[6], bool lower)
{
    // Six pairs and five colons make 17 characters, plus the NUL.
    char out[18];
    mac_text(mac, out, lower);
    return out;
}

bool mac_group_byte(std::string_view group, uint8_t &byte)
{
    if (group.empty() || group.size() > 2)
        return false;
    int value = 0;
    for (char c : group) {
        int v = hex_digit_value(c);
        if (v < 0)
            return false;
        // One digit stands for itself, two combine: "5" gives 5, "a5" gives 10 * 16 + 5 = 165.
        value = value * 16 + v;
    }
    byte = static_cast<uint8_t>(value);
    return true;
}

bool parse_mac(std::string_view text, uint8_t out[6])
{
    uint8_t bytes[6];
    for (int i = 0; i < 6; ++i) {
        size_t colon = text.find(':');
        // The first five groups must be followed by a colon and the sixth must not, which rejects
        // both missing and surplus groups.
        if ((i < 5) != (colon != std::string_view::npos))
            return false;
        if (!mac_group_byte(text.substr(0, colon), bytes[i]))
            return false;
        text = i < 5 ? text.substr(colon + 1) : std::string_view();
    }
    for (int i = 0; i < 6; ++i)
        out[i] = bytes[i];
    return true;
}
