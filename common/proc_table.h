// The node's process table: which processes of the host belong to a node root. Several
// simulated nodes share the host's process table; a process belongs to the node whose root is
// the NODE_ROOT it was started with, both in normal form (no trailing slash; empty for "/" and
// for a process without NODE_ROOT).
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct proc_entry {
    pid_t pid = 0;
    uid_t uid = 0;
    char state = '?';
    std::string comm;               // the kernel's process name (at most 15 characters)
    std::vector<std::string> argv;  // empty for a zombie or a kernel thread
    std::vector<std::string> env;   // NAME=VALUE, as the process was started
    std::string node_root;          // its NODE_ROOT in normal form
    unsigned long vsz_kb = 0, rss_kb = 0;

    // The value of `name` in its environment, empty when unset.
    std::string env_value(std::string_view name) const;
};

// A node root in normal form: no trailing slash, empty for "/".
std::string normal_root(std::string_view root);

// Every process whose environment can be read (not a kernel thread, not another user's, not
// already a zombie without one), in pid order.
std::vector<proc_entry> process_table();

// The processes of the node rooted at `root` (any form), in pid order.
std::vector<proc_entry> processes_of_root(std::string_view root);

// True while `pid` lives and is not a zombie.
bool process_alive(pid_t pid);

// True when the live process `pid` belongs to the node rooted at `root`.
bool process_of_node(pid_t pid, std::string_view root);

// What /proc/PID/stat tells of one process, zombies included.
struct proc_stat {
    std::string comm;  // the kernel's process name
    char state = '?';  // 'R', 'S', 'D', 'T', 'Z' ...
    pid_t parent = 0;
};

// Reads /proc/PID/stat; false when the process is gone.
bool read_proc_stat(pid_t pid, proc_stat &out);
// Every pid under /proc, zombies and other users' processes included, in pid order.
std::vector<pid_t> all_pids();
// The number of open descriptors of `pid`, -1 when they cannot be read.
int descriptor_count(pid_t pid);
// The resident memory of `pid` (VmRSS, KiB), -1 when it cannot be read.
long resident_kb(pid_t pid);
