/*
 * Checks the length of a received message against its own len field, and converts MACs between
 * text and bytes.
 */
#include "son_wire.h"

#include "mac_text.h"

#include <cctype>
#include <cstdio>

namespace son {

// The head test must come first, as received - head is unsigned and would wrap. A 20-byte request
// head with len 10 fits 30 received bytes, not 29 or 31.
bool data_fits(size_t received, size_t head, uint32_t len, size_t min_len)
{
    return received >= head && len >= min_len && len <= DATA_MAX && received - head == len;
}

bool request_valid(const son_request &r, size_t received)
{
    if (received < REQUEST_HEAD)
        return false;
    return r.op != OP_SEND || data_fits(received, REQUEST_HEAD, r.len, MAC_LEN);
}

bool air_frame_valid(const air_frame &f, size_t received)
{
    return received >= AIR_HEAD && f.magic == AIR_MAGIC &&
           data_fits(received, AIR_HEAD, f.len, MAC_LEN);
}

bool event_valid(const son_event &e, size_t received)
{
    return data_fits(received, EVENT_HEAD, e.len, 0);
}

// On false, out may be partly written. "a:B:0c:1:2:3" gives 0a 0b 0c 01 02 03; a third digit in a
// group fails where a colon or the end is due.
bool parse_mac(const std::string &text, uint8_t out[MAC_LEN])
{
    size_t at = 0;
    for (size_t i = 0; i < MAC_LEN; ++i) {
        unsigned value = 0;
        size_t digits = 0;
        while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) && digits < 2) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
            value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
            ++at;
            ++digits;
        }
        if (digits == 0)
            return false;
        out[i] = static_cast<uint8_t>(value);
        if (i + 1 < MAC_LEN) {
            if (at >= text.size() || text[at] != ':')
                return false;
            ++at;
        }
    }
    return at == text.size();
}

std::string format_mac(const uint8_t mac[MAC_LEN]) { return mac_text(mac); }

}  // namespace son
