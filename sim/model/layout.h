// Lays out the node root of one simulated node: its folders, its programs (links into the build
// tree), its uci configuration, board facts, network facts, reporting state, system database
// with the rows the node set-up creates, and on the central node the DHCP files and the current
// firmware image.
#pragma once

#include "mesh_state.h"

#include <string>
#include <vector>

// Writes the node root of `node` (which must not exist yet or be empty). `settings` are the
// central node's Wi-Fi settings. False with `error` set on failure.
bool lay_out_node(const mesh_state &mesh, const mesh_node &node, const mesh_settings &settings,
                  std::string &error);

// The file texts of a node, for lay_out_node and the tests.
std::string wireless_config(const node_plan &node, const mesh_settings &settings);
std::string wifi_system_config(const node_plan &node, const mesh_settings &settings);
std::string system_config(const node_plan &node, const mesh_settings &settings);
std::string board_facts(const node_plan &node);
std::string network_facts(const mesh_state &mesh, const node_plan &node);
std::string reporter_state(const mesh_state &mesh, const node_plan &node);
std::string dhcp_leases(const mesh_state &mesh);
std::string dhcp_reservations(const mesh_state &mesh);

// One client as a satellite's reporting state (/etc/node_reporter.json) lists it.
struct reported_client {
    std::string mac;
    unsigned band = 1, vap = 0;
    unsigned upload = 0, download = 0;
};
// The planned clients of a node as its reporting state lists them at lay-out.
std::vector<reported_client> reported_clients(const node_plan &node);
// The clients listed in the reporting state `state` (the text of the file); false when it is no
// JSON object.
bool read_reported_clients(const std::string &state, std::vector<reported_client> &clients);
// The reporting state `state` with its clients replaced by `clients`, all else kept; empty when
// `state` is no JSON object.
std::string with_reported_clients(const std::string &state, const std::vector<reported_client> &clients);
// The clients in the node's reporting state file; none when it is missing or no JSON object.
std::vector<reported_client> node_reported_clients(const mesh_node &node);
// Replaces the clients in the node's reporting state file, written whole (the reporting service
// reads it at any moment). False when the file is missing, no JSON object or cannot be written.
bool write_reported_clients(const mesh_node &node, const std::vector<reported_client> &clients);

// Builds the central node's current firmware image of `version` in /var/www/firmware/ with
// its MD5 file. False with `error` set.
bool build_firmware_image(const mesh_state &mesh, const std::string &version, std::string &error);

// The programs linked into every node's bin, and those at fixed node paths.
struct node_link {
    const char *node_path;
    const char *program;  // in build/bin
};
extern const node_link node_links[];
extern const size_t node_link_count;
