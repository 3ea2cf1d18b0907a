// The meshsim commands. Each takes the words after its name and returns the exit status:
// 0 done, 1 failed, 2 bad command line.
#pragma once

#include "command_args.h"
#include "command_table.h"
#include "mesh_ops.h"
#include "mesh_state.h"

#include <set>
#include <string>
#include <vector>

// The commands as the scenario runner and the demo call them: `meshsim NAME WORDS...`
// without the program name, through the table (command_table.h).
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

// The functions of the table, one file each (cmd_NAME.cpp): each gets its command line
// parsed, its options' values and its count of words checked.
int up_command(command_call &c);
int down_command(command_call &c);
int keeper_command(command_call &c);
int join_command(command_call &c);
int exec_command(command_call &c);
int push_settings_command(command_call &c);
int upgrade_command(command_call &c);
int kill_command(command_call &c);
int loss_command(command_call &c);
int rename_command(command_call &c);
int status_command(command_call &c);
int trace_command(command_call &c);
int env_command(command_call &c);
int demo_command(command_call &c);
int node_command(command_call &c);

// "TERM", "SIGKILL" ... (TERM, KILL, INT, HUP) to the signal's number.
bool signal_number(const std::string &name, int &sig);
// A word of the loss command that starts like a negative number ("-0.1") is a share below 0,
// not an option: status 2 with the loss command's error, -1 when there is none.
int loss_screen(const words &w);

// The help text of a command ("" for the overview); empty when there is no such command.
std::string help_text(const std::string &command);
// What a bad command line of `command` is answered with after its error: its usage line and
// where its whole help is.
std::string usage_hint(const std::string &command);

// --- shared by the commands ---

// Parses the words with the options every command takes (--dir, -q/--quiet, -h/--help) added.
// Prints the error (and returns false) on a bad command line. (The commands of the table are
// parsed by run_command; this is for a command's own sub-command lines.)
bool parse_command(const std::string &name, const words &w, std::set<std::string> with_value,
                   std::set<std::string> flags, command_args &out);
// The mesh folder of the command line (absolute); throws std::runtime_error for an empty one.
std::string mesh_dir_of(const command_args &a);
// The same for a command that makes a mesh of its own (demo, soak): without --dir, the folder
// of `up` with "-OWN" appended, so that it never meets a mesh that a user brought up by hand.
std::string mesh_dir_of(const command_args &a, const std::string &own);
// Loads the mesh of the command line; prints why not and returns false when there is none,
// when it was laid out by another build tree, or (mesh_need::running) when none of it runs.
bool load_mesh(const command_args &a, mesh_state &mesh, mesh_need need = mesh_need::files);
// Why the mesh may not be used by this meshsim: it was laid out by another build tree (the
// mesh file names its bin). Empty when it is this build's.
std::string foreign_build(const mesh_state &mesh);
// A node of the mesh by name or MAC; prints an error when there is none.
const mesh_node *node_arg(const mesh_state &mesh, const std::string &which);
// A satellite that has joined (role 'r' in its own configuration) by name or MAC; prints an
// error when there is none.
const mesh_node *joined_satellite(const mesh_state &mesh, const std::string &which);
// Every satellite that has joined.
std::vector<const mesh_node *> joined_satellites(const mesh_state &mesh);
// This meshsim as a command line can run it from the current folder ("build/bin/meshsim" from
// the checkout, else its absolute path): meshsim itself is not on PATH.
std::string runnable_meshsim();
// Why `up` refuses `dir` because a mesh runs there.
std::string running_mesh_refusal(const std::string &dir);
// Why a command that makes its own mesh (demo, soak, run) may not use `dir`: another up is
// laying it out, or a mesh runs there. Empty when it may. Such a command checks this before it
// changes anything, and stops only a mesh that it started itself.
std::string own_mesh_refusal(const std::string &dir);
// Prints "meshsim: TEXT" on standard error; returns 1.
int fail(const std::string &text);

// The failure text of push-settings: what did not happen, how the central node's hivo_send
// ended, and the error records that the central node logged meanwhile (the last five).
std::string push_failure(const std::string &what, int send_status,
                         const std::vector<std::string> &cap_errors);

// A node environment as shell lines: "export NAME='VALUE'", PATH with the node's bin first and
// the shell's own PATH after it.
std::string export_lines(const std::vector<std::string> &env);

