// Processes of the simulated nodes: started detached in a node's environment, run to their end
// with their output captured, and found again in the host's process table by their NODE_ROOT.
#pragma once

#include "child_process.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Starts the program at the absolute path `program` with the arguments `argv` (argv[0] the
// name it shows) as a daemon of its own session (not a child of meshsim), with exactly the
// environment `env`; standard input from /dev/null, output appended to `log_path`. Result: the
// daemon's pid, or -1 with `error` set.
pid_t start_daemon(const std::string &program, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, const std::string &log_path,
                   std::string &error);

// Runs `argv` (argv[0] absolute) with `env` to its end and captures its standard output
// (`status`: exit code, 128 + signal, -1 when it could not run or timed out); standard error
// goes to meshsim's own unless `quiet`. The child is killed after `timeout_ms`.
run_result run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       int timeout_ms, bool quiet = true);

struct process_info {
    pid_t pid = 0;
    std::string comm;       // the kernel's process name
    std::string node_root;  // its NODE_ROOT, empty when it has none
    std::string keeper_of;  // its MESHSIM_KEEPER: the mesh folder a keeper keeps, empty for others
    long rss_kb = 0;
    long pss_kb = 0;  // filled by memory_of()
};

// Every readable process with a NODE_ROOT or a MESHSIM_KEEPER in its environment.
std::vector<process_info> scan_processes();

// Fills the proportional set size of `p` (kB) from /proc/PID/smaps_rollup.
void read_memory(process_info &p);

// True while `pid` lives and is not a zombie (the node process table's rule).
bool process_alive(pid_t pid);

// Sleeps `ms` milliseconds.
void sleep_ms(int ms);
// Seconds since the epoch, with fractions: for time stamps that are stored or shown.
double now_seconds();
// Seconds of the monotonic clock, with fractions: for periods, time-outs and back-offs, which a
// step of the wall clock (NTP at boot, a hand-set date) must not stretch or cut short.
double monotonic_seconds();
