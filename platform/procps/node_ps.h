// What ps and killall show of the node's processes (the node process table decides which
// processes those are: the ones whose NODE_ROOT is the caller's).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct node_process {
    pid_t pid = 0;
    std::string user;
    unsigned long vsz_kb = 0;
    char state = '?';
    std::string comm;               // the kernel's process name (at most 15 characters)
    std::vector<std::string> argv;  // empty for a zombie or a kernel thread
};

// Every process of the caller's node whose /proc entry can be read, in pid order.
std::vector<node_process> node_processes();

// The command line as ps shows it: the arguments joined by blanks, or "[comm]".
std::string command_line(const node_process &p);

// Whether `p` is a process named `name`, as killall matches names.
bool has_name(const node_process &p, const std::string &name);
