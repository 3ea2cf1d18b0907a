// The mesh operations that the commands, the scenarios and the soak share: what they do to a
// running mesh (the air's loss, a satellite's name in the central node's store, a mark in the
// picture of the air) and how they read back what the nodes ran.
#pragma once

#include "mesh_state.h"

#include <string>
#include <vector>

// The simulated air loses the share `share` (0 to 1) of its frames, the loss file written
// whole. False with `error` set.
bool set_air_loss(const mesh_state &mesh, double share, std::string &error);
// A share as the loss file holds it: "0.3", "1", "0".
std::string share_text(double share);

// The central node's web interface gives the satellite `node` the host name `name` in its
// store, waiting up to `busy_ms` for another writer. False with `error` set when the store
// cannot be written or has no row for the node.
bool rename_in_store(const mesh_state &mesh, const mesh_node &node, const std::string &name,
                     int busy_ms, std::string &error);

// Notes what a command does to the mesh in its events file, for the picture of the air.
void note_event(const mesh_state &mesh, const std::string &text);

// The journal of a node: one argument vector per call, in order.
std::vector<std::vector<std::string>> node_journal(const mesh_node &node);
// Whether the journaled call `call` ran the program `name` (its last path part).
bool is_program(const std::vector<std::string> &call, const std::string &name);
// A command line for showing: words joined by blanks, quoted when they need it; the value after
// -k or -p (a Wi-Fi key) is shown as ********.
std::string shown_command(const std::vector<std::string> &argv);
