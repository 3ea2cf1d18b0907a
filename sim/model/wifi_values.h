// The Wi-Fi values a node takes, checked before meshsim hands them to a node: a WPA2 key and a
// country code.
#pragma once

#include <string>

// Why a node would refuse `key` as a WPA2 key, empty when it takes it: a passphrase of 8 to 63
// printable ASCII characters, or 64 hex digits (the key itself).
std::string wpa2_key_problem(const std::string &key);

// Why `code` is no country code, empty when it is one: two letters (ISO 3166-1 alpha-2).
std::string country_problem(const std::string &code);
