#include "node_plan.h"

#include "build_tree.h"
#include "mac_text.h"

#include <cstdio>

const char *const initial_version = "1.2.0.010";
const char *const lan_bridge = "br_v0";

namespace {

std::string mac_text(unsigned a, unsigned b, unsigned c, unsigned d, unsigned e, unsigned f,
                     bool lower = false)
{
    const uint8_t mac[6] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                            static_cast<uint8_t>(d), static_cast<uint8_t>(e), static_cast<uint8_t>(f)};
    return ::mac_text(mac, lower);
}

// Every MAC of node n carries its node byte in the fourth byte, unique to n. The central node
// finds a joining node's row by the four characters ":HH:" at offsets 8 to 11 of its base MAC;
// a row's line holds the texts of its MACs, so ":HH:" must name node n alone wherever it stands
// in any of them. The other inner bytes of every node's MACs are 0x5E and 0x00, so the node
// byte is never one of those: 0x10 + n up to n = 77 (the numbering of small meshes), then on
// past 0x5E to 0xFF, then 0x01 to 0x0F.
unsigned node_byte(int index)
{
    unsigned n = static_cast<unsigned>(index);
    if (n < 0x5Eu - 0x10u)
        return 0x10u + n;
    if (n < 0xFFu - 0x10u)
        return 0x11u + n;
    return n - (0xFFu - 0x10u) + 1u;
}

std::string address(unsigned third, unsigned fourth)
{
    return "192.168." + std::to_string(third) + "." + std::to_string(fourth);
}

// Nodes 0 to 98 take 192.168.1.1 to .99, the later ones 192.168.0.1 and up.
constexpr int LAST_NODE_ON_LAN_1 = 98;
std::string node_address(int index)
{
    if (index <= LAST_NODE_ON_LAN_1)
        return address(1, static_cast<unsigned>(index) + 1);
    return address(0, static_cast<unsigned>(index - LAST_NODE_ON_LAN_1));
}

// Client `k` of satellite `index`: satellites 1 to 52 have three places each from 192.168.1.100
// (the printer of sat1 takes the third), the later ones two each from 192.168.2.1 on, through
// 192.168.3.x (no .0 and no .255).
constexpr int LAST_CLIENTS_ON_LAN_1 = 52;
std::string client_address(int index, unsigned k)
{
    if (index <= LAST_CLIENTS_ON_LAN_1)
        return address(1, 100 + 3 * static_cast<unsigned>(index - 1) + k);
    unsigned slot = 2 * static_cast<unsigned>(index - LAST_CLIENTS_ON_LAN_1 - 1) + k;
    return slot < 254 ? address(2, slot + 1) : address(3, slot - 254 + 1);
}

}  // namespace

const char *lan_netmask_for(int highest_index)
{
    return highest_index <= LAST_CLIENTS_ON_LAN_1 ? "255.255.255.0" : "255.255.252.0";
}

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
    p.ip = node_address(index);
    if (p.central)
        return p;

    // Clients: a phone on the 5 GHz radio, a laptop on the 2.4 GHz radio; the first satellite
    // also serves a printer on its Ethernet port.
    unsigned rate = 0x10u + static_cast<unsigned>(index);
    p.clients.push_back({mac_text(0x5E, 0xC1, 0x00, b, 0x00, 0x01, true),
                         "Anna's phone " + std::to_string(index), client_address(index, 0), 2, 0,
                         1200u * rate, 5400u * rate});
    p.clients.push_back({mac_text(0x5E, 0xC1, 0x00, b, 0x00, 0x02, true),
                         "laptop-" + std::to_string(index), client_address(index, 1), 1, 1,
                         800u * rate, 3100u * rate});
    if (index == 1)
        p.clients.push_back({mac_text(0x5E, 0xC1, 0x00, b, 0x00, 0x03, true), "printer",
                             client_address(index, 2), 0, 0, 0, 0});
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
