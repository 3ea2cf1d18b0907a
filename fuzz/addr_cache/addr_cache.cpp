// The texts the client address cache is filled from: DHCP lease and reservation files and the
// neighbour filter's output. What they give becomes Redis keys and values: MACs in lower case
// of hexadecimal digits and ':', VLAN numbers without leading zeros, addresses and host names
// within their widths.
//
// Input: one byte choosing the text (0 leases, 1 reservations, 2 neighbours), then the text.
#include "addr_cache.h"
#include "fuzz_support.h"

#include <arpa/inet.h>
#include <cctype>

namespace {

bool all_of(const std::string &s, int (*pred)(int), const char *also)
{
    for (char c : s)
        if (!pred(static_cast<unsigned char>(c)) && std::strchr(also, c) == nullptr)
            return false;
    return true;
}

bool lower_mac_chars(const std::string &s)
{
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f') || c == ':'))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int which = data[0] % 3;
    std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (which < 2) {
        for (const auto &r : parse_dhcp_text(which, text)) {
            FUZZ_CHECK(!r.mac.empty() && r.mac.size() <= 23 && lower_mac_chars(r.mac));
            FUZZ_CHECK(r.ip.size() <= 15);
            for (char c : r.ip)
                FUZZ_CHECK(!std::isspace(static_cast<unsigned char>(c)));
            FUZZ_CHECK(r.hostname.size() <= 63 && r.hostname.find('"') == std::string::npos);
            FUZZ_CHECK(r.hostname.find('\n') == std::string::npos);
        }
        return 0;
    }
    for (const auto &e : parse_neighbours(text)) {
        FUZZ_CHECK(e.mac.size() == 17 && all_of(e.mac, isxdigit, ":"));
        FUZZ_CHECK(!e.vlan.empty() && e.vlan.size() <= 5 && all_of(e.vlan, isdigit, ""));
        FUZZ_CHECK(e.vlan == "0" || e.vlan[0] != '0');
        FUZZ_CHECK(std::stoul(e.vlan) <= 65535);
        in_addr a;
        FUZZ_CHECK(inet_pton(AF_INET, e.ip.c_str(), &a) == 1);
    }
    return 0;
}
