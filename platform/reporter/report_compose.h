// Composition of a satellite's three node reports from its board facts, settings and state file.
#pragma once

#include "payloads.h"

#include <json/json.h>

#include <string>
#include <vector>

// One composed message: its type and its payload bytes.
struct composed_report {
    hivo_msg_type type;
    std::string payload;
};

// What the node knows of itself beyond its state file.
struct node_facts {
    std::string serial;     // boardinfo SERNO
    std::string version;    // boardinfo VERSION, "1.2.3.004"
    std::string hostname;   // uci system.@system[0].hostname
    uint32_t wifi_conf_ver = 0;  // uci wifi-system.@wifi-system[0].wifi_conf_ver
};

// info_node_status from the facts and the state's "status" object.
composed_report compose_status(const node_facts &facts, const Json::Value &state);

// info_node_radios from the state's "uplink" and "radios".
composed_report compose_radios(const node_facts &facts, const Json::Value &state);

// One info_node_clients per band, VAP and VLAN of the state's "clients" (in order of first
// appearance), at most 48 entries each; a longer group is split over several reports.
std::vector<composed_report> compose_clients(const node_facts &facts, const Json::Value &state);
