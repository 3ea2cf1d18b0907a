// The mesh that meshsim runs in its folder: the nodes, their roots, the shared air, the
// central node's Redis port. Kept in DIR/mesh.json so that every meshsim command finds it.
#pragma once

#include "build_tree.h"
#include "node_plan.h"

#include <map>
#include <string>
#include <vector>

struct mesh_node {
    node_plan plan;
    std::string root;  // its node root, DIR/NAME
};

struct mesh_state {
    std::string dir;
    std::string bin, lib;  // the build tree whose programs the nodes run
    std::string image;     // an installed node (DESTDIR of the node component) whose programs they run instead; empty: none
    // The cross build trees of the nodes whose processor is not the host's, by processor.
    std::map<std::string, build_tree> cross;
    int redis_port = 0;
    // Libraries added to every program's preload (colon-separated) and NAME=VALUE entries added
    // to every program's environment on every node, for the soak's planted faults; empty for a
    // mesh as it should be. Kept here, so the keeper's restarts have them too.
    std::string preload;
    std::vector<std::string> node_env;
    double started = 0;  // seconds since the epoch when the mesh came up
    int next_offer_id = 1;
    std::vector<mesh_node> nodes;

    std::string air() const { return dir + "/air"; }
    std::string trace_file() const { return air() + "/trace.jsonl"; }
    std::string loss_file() const { return air() + "/loss"; }
    std::string events_file() const { return air() + "/events.jsonl"; }
    std::string file() const { return dir + "/mesh.json"; }
    std::string keeper_pid_file() const { return dir + "/keeper.pid"; }
    std::string keeper_log() const { return dir + "/keeper.log"; }
    // While this file exists the keeper leaves the node alone (a command restarts it).
    std::string hold_file(const mesh_node &n) const { return dir + "/hold." + n.plan.name; }

    const mesh_node &central() const { return nodes.front(); }
    // Whether the node runs the programs of another processor under its emulator.
    bool emulated(const mesh_node &n) const { return n.plan.processor != host_processor(); }
    // The build tree whose programs the node runs.
    build_tree tree_of(const mesh_node &n) const;
    // A node by name ("sat1"), by mesh MAC or by base MAC (either case); nullptr when none.
    const mesh_node *find(const std::string &name_or_mac) const;
    const mesh_node *find_by_mac(const std::string &mac) const;
    // The node's name for a MAC of any of its radios, or the MAC itself when no node has it.
    std::string name_of_mac(const std::string &mac) const;

    bool load(const std::string &folder, std::string &error);
    bool save(std::string &error) const;
};

// The folder meshsim uses when no --dir is given: $MESHSIM_DIR, or the folder of this build
// tree, /tmp/meshsim-UID-TREE (TREE: 8 hex digits of a hash of its bin folder).
std::string default_mesh_dir();
std::string default_mesh_dir_of(const std::string &bin);

// Longest folder whose node sockets still fit a Unix socket address.
constexpr size_t MAX_MESH_DIR = 48;
