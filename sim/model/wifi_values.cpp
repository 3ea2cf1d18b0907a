/*
 * Checks Wi-Fi values and returns the reason for a refusal as text, with an empty string meaning
 * accepted.
 */
#include "wifi_values.h"

#include <cctype>

std::string wpa2_key_problem(const std::string &key)
{
    auto is_hex = [](unsigned char c) { return std::isxdigit(c) != 0; };
    // The 64-digit form is tested first because the length check below refuses 64: 64 characters
    // with one "g" among them end there.
    bool hex = key.size() == 64;
    for (unsigned char c : key)
        hex = hex && is_hex(c);
    if (hex)
        return {};
    if (key.size() < 8 || key.size() > 63)
        return "a WPA2 key holds 8 to 63 characters, or 64 hex digits (this one " +
               std::to_string(key.size()) + ")";
    for (unsigned char c : key)
        if (c < 0x20 || c > 0x7e)
            return "a WPA2 key of 8 to 63 characters holds printable ASCII characters only";
    return {};
}

std::string country_problem(const std::string &code)
{
    // Either letter case passes, so "us" is accepted like "US".
    bool letters = code.size() == 2;
    for (unsigned char c : code)
        letters = letters && std::isalpha(c) != 0;
    return letters ? std::string() : "a country code is two letters (US, DE, ...), not \"" + code + "\"";
}
