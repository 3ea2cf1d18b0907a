// Fixed-width, zero-terminated text fields of the cloud library's records.
#pragma once

#include <cstddef>

// Copies `value` into a fixed text field, cut to fit.
template <size_t N>
void copy_field(char (&field)[N], const char *value)
{
    size_t n = 0;
    while (n < N - 1 && value[n] != '\0') {
        field[n] = value[n];
        ++n;
    }
    field[n] = '\0';
}
