// The facts of each simulated node, derived from its place in the mesh: node 0 is the central
// node "cap", node k (1..MAX_SATELLITES) the new node "satK". Every node has its own base MAC,
// radio MACs, mesh MAC, serial number, address, and on satellites a few clients.
#pragma once

#include <string>
#include <vector>

// The largest mesh: 1 + 250 nodes. The plan itself holds indexes 0 to 253 (node_byte() in
// node_plan.cpp); the stranger of a scenario takes index MAX_SATELLITES.
constexpr int MAX_SATELLITES = 250;
constexpr int PLANNED_NODES = 254;
static_assert(MAX_SATELLITES < PLANNED_NODES, "every node and the stranger need a place in the plan");

struct client_plan {
    std::string mac;       // lower case, as a satellite reports it
    std::string hostname;  // as the central node's DHCP server knows it
    std::string ip;
    unsigned band;  // 0 wired, 1 2.4 GHz, 2 5 GHz
    unsigned vap;   // VAP index, from 0
    unsigned upload, download;
};

struct node_plan {
    int index = 0;
    std::string name;  // "cap", "sat1" ...
    bool central = false;
    // The processor whose build the node runs (build_tree.h): the host's own, or a cross
    // build's under its emulator.
    std::string processor;

    std::string base_mac;     // boardinfo BMAC, upper case
    std::string mac_5g;       // radio wifi0 (band 2)
    std::string mac_24g;      // radio wifi1 (band 1)
    std::string mesh_mac;     // SON_MAC: the node's address on the mesh, its mac_bh
    std::string serial;       // boardinfo SERNO, 11 characters
    std::string board_model;  // boardinfo MN
    std::string version;      // boardinfo VERSION
    std::string hostname;
    std::string ip;           // on br_v0: 192.168.1.0/24 in small meshes (lan_netmask_for)
    std::vector<client_plan> clients;
};

// The node at `index` (0: central node). Index 1..MAX_SATELLITES are satellites.
node_plan plan_node(int index);

// The stranger of a scenario: one node more on the same air that the central node's store does
// not know. It takes the last node place (no satellite of a scenario takes it) and its own name.
constexpr const char *STRANGER_NAME = "stranger";
node_plan stranger_node_plan();

// The node name for an index: "cap" for 0, "satK" otherwise.
std::string node_name(int index);

// The firmware version every node starts with.
extern const char *const initial_version;

// The central node's LAN: its bridge, and the netmask of a mesh whose highest node index is
// `highest_index`: 192.168.1.0/24 while every address of nodes 0 to `highest_index` and their
// clients lies in it, else 192.168.0.0/22, which holds those of every planned node.
extern const char *const lan_bridge;
const char *lan_netmask_for(int highest_index);

// The Wi-Fi settings of the central node that a join offer carries.
struct mesh_settings {
    std::string ssid = "Hivo Home";
    std::string key = "correct horse battery";
    std::string country = "US";
    std::string mode = "mesh";
    std::string cap_hostname = "Hivo-CAP";
};

// "1.2.0.010" to its four numbers; false when the text is not such a version.
bool parse_version(const std::string &text, unsigned v[4]);
std::string format_version(const unsigned v[4]);
// The version before `text` (build - 1, or the patch before with build 999 ...); empty when
// there is none.
std::string older_version(const std::string &text);
