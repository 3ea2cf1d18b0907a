// MAC addresses as text: six groups of hexadecimal digits separated by ':'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "AA:BB:CC:DD:EE:FF" (upper case, or lower case when asked).
std::string mac_text(const uint8_t mac[6], bool lower = false);
// The same into an 18-byte buffer.
void mac_text(const uint8_t mac[6], char out[18], bool lower = false);

// Strict parse: exactly six groups of one or two hexadecimal digits of either case. False
// (and `out` untouched) for anything else.
bool parse_mac(std::string_view text, uint8_t out[6]);

// One group of a MAC text: one or two hexadecimal digits. False for anything else.
bool mac_group_byte(std::string_view group, uint8_t &byte);
