// The environment and the programs of one simulated node: what every process of the node is
// started with, and the shortcuts meshsim uses to run the node's own tools on it.
#pragma once

#include "mesh_state.h"
#include "process.h"

#include <string>
#include <vector>

// NODE_ROOT, PATH (the node's bin first), the system-log capture, the SON settings, the
// role switch and image source settings, the sanitizer options passed on from meshsim, and the
// mesh's added preload and variables (mesh_state::preload, node_env).
std::vector<std::string> node_environment(const mesh_state &mesh, const mesh_node &node);

// Runs a program of the node's PATH (`argv[0]` a plain name) or an absolute node path on the
// node; output captured. Under an emulator the time-out is four times `timeout_ms`.
run_result run_on_node(const mesh_state &mesh, const mesh_node &node,
                       const std::vector<std::string> &argv, int timeout_ms = 15000,
                       bool quiet = true);

// Starts a daemon on the node (argv[0] as for run_on_node); its output goes to the node's
// var/log/NAME.out. Result: its pid, or -1 with `error` set.
pid_t start_on_node(const mesh_state &mesh, const mesh_node &node,
                    const std::vector<std::string> &argv, std::string &error);

// `uci get KEY` on the node; empty when the entry is missing.
std::string node_uci_get(const mesh_state &mesh, const mesh_node &node, const std::string &key);

// The node's processes, by name ("hyd", "hivo_relay", "hivo_reactor" ...).
struct node_processes {
    std::vector<process_info> all;
    const process_info *named(const std::string &comm) const;
    bool has(const std::string &comm) const { return named(comm) != nullptr; }
};
node_processes processes_of(const std::vector<process_info> &scan, const mesh_node &node);

// The pid in a pid file under the node root (node path), 0 when none.
pid_t node_pid_file(const mesh_node &node, const std::string &path);
// A file under the node root.
std::string node_file(const mesh_node &node, const std::string &path);
bool read_node_file(const mesh_node &node, const std::string &path, std::string &text);
bool write_node_file(const mesh_node &node, const std::string &path, const std::string &text,
                     unsigned mode = 0644);

// A fact of the node's board facts file (/etc/boardinfo), empty when it has none; and the file
// with the fact set to `value` (false when it cannot be written).
std::string node_board_fact(const mesh_node &node, const std::string &key);
bool set_node_board_fact(const mesh_node &node, const std::string &key, const std::string &value);
