// Hexadecimal digits and byte strings written as them (MAC texts, frame bytes in a trace).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The value of one hexadecimal digit of either case, -1 for any other character.
int hex_digit_value(char c);

// Two lower-case digits per byte.
std::string hex_encode(const uint8_t *bytes, size_t size);

// The bytes of two digits each; false (and `out` unchanged) for an odd length or a non-digit.
bool hex_decode(std::string_view hex, std::string &out);
