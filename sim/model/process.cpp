/*
 * Starts programs and finds the running ones that belong to a mesh. start_daemon and run_program
 * both describe the child in a spawn_options with exactly the environment given; the first
 * detaches it and returns its pid, the second returns its result under a time limit.
 * scan_processes filters the process table, and read_memory adds the memory share of one entry on
 * request.
 */
#include "process.h"

#include "files.h"
#include "proc_table.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Wall-clock time since the epoch, which can jump when the clock is set.
double now_seconds()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Only differences between two calls mean anything; setting the clock does not make it jump.
double monotonic_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

pid_t start_daemon(const std::string &program, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, const std::string &log_path,
                   std::string &error)
{
    if (argv.empty() || program.empty() || program[0] != '/') {
        error = "not an absolute program path";
        return -1;
    }
    // A daemon of its own session, nobody's child, holding none of meshsim's descriptors.
    spawn_options o;
    // argv[0] is just the name the process shows and may be plain, as start_on_node passes it;
    // program is the path that is run.
    o.argv = argv;
    o.program = program;
    o.env = env;
    o.own_env = true;
    o.in = child_stream::nothing();
    o.out = child_stream::file(log_path);
    o.err = child_stream::same_as_output();
    o.detach = true;
    o.close_fds = true;
    child_process daemon = spawn(o);
    if (!daemon) {
        error = "cannot start " + program;
        return -1;
    }
    return daemon.pid();
}

run_result run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       int timeout_ms, bool quiet)
{
    if (argv.empty())
        return {};
    spawn_options o;
    o.argv = argv;
    o.program = argv[0];
    o.env = env;
    o.own_env = true;
    o.in = child_stream::nothing();
    o.out = child_stream::piped();
    // Error output never reaches the captured text: it is dropped when quiet, else it goes where
    // the caller's own goes.
    o.err = quiet ? child_stream::nothing() : child_stream::inherited();
    run_limits limits;
    limits.timeout_ms = timeout_ms;
    return run_program(o, limits);
}

std::vector<process_info> scan_processes()
{
    std::vector<process_info> found;
    pid_t self = getpid();
    for (const auto &e : process_table()) {
        process_info p;
        p.node_root = e.node_root;
        p.keeper_of = e.env_value("MESHSIM_KEEPER");
        // A zombie has ended but stays in the table until reaped, so listing it would make a dead
        // program look alive.
        if (e.pid == self || e.state == 'Z' || (p.node_root.empty() && p.keeper_of.empty()))
            continue;
        p.pid = e.pid;
        p.comm = e.comm;
        p.rss_kb = static_cast<long>(e.rss_kb);
        found.push_back(p);
    }
    return found;
}

void read_memory(process_info &p)
{
    // The colon in the match keeps out lines such as "Pss_Anon:". strtol skips the blanks and
    // stops at the unit, so "Pss:   1234 kB" gives 1234. Without such a line pss_kb keeps its
    // value.
    std::istringstream in(read_file("/proc/" + std::to_string(p.pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0)
            p.pss_kb = std::strtol(line.c_str() + 4, nullptr, 10);
}


