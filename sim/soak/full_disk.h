// A full flash on a simulated node. Each node runs on a small file system of its own (a tmpfs
// mounted over its root in a mount namespace of meshsim's own, so the mounts reach no other
// process of the host and end with the mesh); the fault fills it to the last byte, checks what
// must hold while it is full, and empties it again:
// - the central node's store is read (rowctl select) while a write fails with one clear line;
// - every pid file of the node holds one whole number;
// - no record of the node's log is torn;
// - once space returns a write of the store succeeds again (the mesh's recovery is followed by
//   the soak as after every fault).
#pragma once

#include "mesh_state.h"
#include "soak_faults.h"

#include <string>
#include <vector>

// The size of a node's small flash: room for what a node writes in a long soak (its log rotates
// at 8 MiB), filled in a moment.
constexpr long SMALL_FLASH_BYTES = 64L << 20;

// Gives this process, and every process it starts from now on, a mount namespace of its own
// whose mounts reach no other process of the host: a new mount namespace with every mount
// private (as root), else a user namespace with one (uid and gid mapped to 0) where the kernel
// allows it. Empty when done, else why not. Call it while the process has one thread only.
std::string own_mount_namespace();

// Moves the node onto a small flash of its own (`bytes` of tmpfs): the node reboots onto a copy
// of its root. False with `error` set.
bool move_to_small_flash(const mesh_state &mesh, const mesh_node &node, long bytes, std::string &error);
// Whether the node's root is a file system of its own.
bool on_own_flash(const mesh_node &node);
// Once no process of the node runs: its files back on the mesh folder's file system (where
// meshsim and a look from outside the namespace find them), the small flash unmounted.
bool back_from_small_flash(const mesh_node &node, std::string &error);

// Fills the node's flash to the last byte (a file of its own, "flash.fill" in the root); false
// with `error` set when it is not full after it.
bool fill_flash(const mesh_node &node, std::string &error);
// Removes the fill: space returns.
void free_flash(const mesh_node &node);

// The node's pid files (var/run/*pid*) that do not hold one whole number: "FILE: empty" ...
std::vector<std::string> broken_pid_files(const mesh_node &node);
// The lines of the node's log text that are not one whole record (a piece of one, or one glued
// to the next); a text that does not end its last line counts too. Blank lines are none.
std::vector<std::string> torn_records(const std::string &log_text);

// The fault: the node's flash full for `f.hold_s`, each invariant checked while it lasts and
// when space has returned; what broke goes to `out.broken`.
void full_disk_fault(const mesh_state &mesh, const planned_fault &f, injected_fault &out);
