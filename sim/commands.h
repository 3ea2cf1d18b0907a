// The meshsim commands. Each takes the words after its name and returns the exit status:
// 0 done, 1 failed, 2 bad command line.
#pragma once

#include "args.h"
#include "mesh_state.h"

#include <set>
#include <string>
#include <vector>

using words = std::vector<std::string>;

int cmd_up(const words &w);
int cmd_down(const words &w);
int cmd_join(const words &w);
int cmd_exec(const words &w);
int cmd_push_settings(const words &w);
int cmd_upgrade(const words &w);
int cmd_kill(const words &w);
int cmd_loss(const words &w);
int cmd_rename(const words &w);
int cmd_status(const words &w);
int cmd_trace(const words &w);
int cmd_demo(const words &w);
int cmd_env(const words &w);
int cmd_keeper(const words &w);
int cmd_run(const words &w);

// The help text of a command ("" for the overview); empty when there is no such command.
std::string help_text(const std::string &command);

// --- shared by the commands ---

// Parses the words with the options every command takes (--dir, -q/--quiet, -h/--help) added.
// Prints the error (and returns false) on a bad command line.
bool parse_command(const std::string &name, const words &w, std::set<std::string> with_value,
                   std::set<std::string> flags, command_args &out);
// The mesh folder of the command line.
std::string mesh_dir_of(const command_args &a);
// Loads the running mesh; prints why not and returns false when there is none.
bool load_mesh(const command_args &a, mesh_state &mesh);
// A node of the mesh by name or MAC; prints an error when there is none.
const mesh_node *node_arg(const mesh_state &mesh, const std::string &which);
// Prints "meshsim: TEXT" on standard error; returns 1.
int fail(const std::string &text);
// The journal of a node: one argument vector per call, in order.
std::vector<std::vector<std::string>> node_journal(const mesh_node &node);
// A command line for showing: words joined by blanks, quoted when they need it; the value after
// -k or -p (a Wi-Fi key) is shown as ********.
std::string shown_command(const std::vector<std::string> &argv);
