#include "radiodump.h"

#include "hex.h"

// Two hexadecimal digits per byte, high digit first; a ':' right after a pair is skipped, any
// other character starts the next pair.
extern "C" int extract_mac_addr(uint8_t *mac, const char *text)
{
    if (text == nullptr)
        return 0;
    if (mac == nullptr)
        return -1;
    for (int i = 0; i < 6; ++i) {
        int high = hex_digit_value(*text);
        if (high < 0)
            return -1;
        int low = hex_digit_value(*++text);
        if (low < 0)
            return -1;
        mac[i] = static_cast<uint8_t>(high << 4 | low);
        if (*++text == ':')
            ++text;
    }
    return 0;
}
