#include "node_plan.h"

#include "build_tree.h"
#include "mac_text.h"

#include <cstdio>

const char *const initial_version = "1.2.0.010";
const char *const lan_bridge = "br_v0";
const char *const lan_netmask = "255.255.255.0";

namespace {

std::string mac_text(unsigned a, unsigned b, unsigned c, unsigned d, unsigned e, unsigned f,
                     bool lower = false)
{
    const uint8_t mac[6] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                            static_cast<uint8_t>(d), static_cast<uint8_t>(e), static_cast<uint8_t>(f)};
    return ::mac_text(mac, lower);
}

// Every MAC of node n carries 0x10 + n in its fourth byte, and no other byte of any node's
// MACs reaches 0x10: the four characters ":HH:" at offsets 8 to 11 of the base MAC, by which
// the central node finds a joining node's row, name that node alone.
unsigned node_byte(int index) { return 0x10u + static_cast<unsigned>(index); }

}  // namespace

std::string node_name(int index) { return index == 0 ? "cap" : "sat" + std::to_string(index); }

node_plan plan_node(int index)
{
    node_plan p;
    p.index = index;
    p.name = node_name(index);
    p.central = index == 0;
    p.processor = host_processor();
    unsigned b = node_byte(index);
    p.base_mac = mac_text(0x02, 0x5E, 0x00, b, 0x00, 0x00);
    p.mac_5g = mac_text(0x02, 0x5E, 0x00, b, 0x00, 0x01);
    p.mac_24g = mac_text(0x02, 0x5E, 0x00, b, 0x00, 0x02);
    p.mesh_mac = mac_text(0x02, 0x5E, 0x00, b, 0x00, 0x03);
    char serial[16];
    std::snprintf(serial, sizeof serial, "HV2025%05d", index);
    p.serial = serial;
    p.board_model = p.central ? "M7X" : "M7S";
    p.version = initial_version;
    p.hostname = p.central ? "Hivo-CAP" : "Hivo-SAT" + std::to_string(index);
    p.ip = "192.168.1." + std::to_string(index + 1);
    if (p.central)
        return p;

    // Clients: a phone on the 5 GHz radio, a laptop on the 2.4 GHz radio; the first satellite
    // also serves a printer on its Ethernet port.
    unsigned host = 100 + 3 * static_cast<unsigned>(index - 1);
    p.clients.push_back({mac_text(0x5E, 0xC1, 0x00, b, 0x00, 0x01, true),
                         "Anna's phone " + std::to_string(index), "192.168.1." + std::to_string(host),
                         2, 0, 1200u * b, 5400u * b});
    p.clients.push_back({mac_text(0x5E, 0xC1, 0x00, b, 0x00, 0x02, true),
                         "laptop-" + std::to_string(index), "192.168.1." + std::to_string(host + 1),
                         1, 1, 800u * b, 3100u * b});
    if (index == 1)
        p.clients.push_back({mac_text(0x5E, 0xC1, 0x00, b, 0x00, 0x03, true), "printer",
                             "192.168.1." + std::to_string(host + 2), 0, 0, 0, 0});
    return p;
}

bool parse_version(const std::string &text, unsigned v[4])
{
    char tail = 0;
    unsigned a, b, c, d;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4)
        return false;
    if (a > 65535 || b > 65535 || c > 65535 || d > 999)
        return false;
    v[0] = a, v[1] = b, v[2] = c, v[3] = d;
    return true;
}

std::string format_version(const unsigned v[4])
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%03u", v[0], v[1], v[2], v[3]);
    return text;
}

std::string older_version(const std::string &text)
{
    unsigned v[4];
    if (!parse_version(text, v))
        return {};
    for (int i = 3; i >= 0; --i) {
        if (v[i] > 0) {
            --v[i];
            for (int j = i + 1; j < 4; ++j)
                v[j] = j == 3 ? 999 : 65535;
            return format_version(v);
        }
    }
    return {};
}

node_plan stranger_node_plan()
{
    node_plan p = plan_node(MAX_SATELLITES);
    p.name = STRANGER_NAME;
    p.hostname = "Stranger";
    return p;
}
