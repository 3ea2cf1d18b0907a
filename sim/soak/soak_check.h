// The invariants of a soak run: the sampler that watches the daemons while the run goes on
// (memory, descriptors, zombies) and the checks at the end (answers against what ran, pushes,
// names, the store, the clients table and the Redis cache against the last reports, sanitizer
// reports, core dumps, log sizes, processes left).
#pragma once

#include "mesh_state.h"
#include "soak_faults.h"
#include "soak_work.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct soak_breach {
    double at = 0;          // seconds since the epoch
    std::string invariant;  // "recovery", "answers", "pushes" ...
    std::string seen;
};

struct daemon_sample {
    double t = 0;
    std::string node, comm;
    pid_t pid = 0;
    long rss_kb = 0;
    int fds = 0;
};

// The band a daemon's memory and descriptors must stay in: descriptors at most 8 more than at
// the process's first look; resident memory up to a quarter more and 2 MiB than once it has run
// a minute (and the run has), as memory grows while a process warms up (under AddressSanitizer
// its quarantine fills); and, from the first look on, never above the daemon's ceiling.
struct daemon_band {
    std::string comm;
    size_t processes = 0;   // processes of this daemon that were sampled
    long base_rss_kb = 0, max_rss_kb = 0;  // the largest baseline after a minute, the largest sample
    int base_fds = 0, max_fds = 0;         // the largest first look, the largest sample
    bool held = true;
};
constexpr double BAND_AFTER_S = 60;
bool outside_band(const daemon_sample &base, const daemon_sample &s);

// What no process of a daemon may hold at any look, however it started.
struct daemon_ceiling {
    long rss_kb = 0;
    int fds = 0;
};
daemon_ceiling ceiling_of(const std::string &comm);

// Bands per daemon name from the samples (and the breaches of them). `from`: when the work
// started.
std::vector<daemon_band> daemon_bands(const std::vector<daemon_sample> &samples, double from,
                                      std::vector<soak_breach> &breaches);

// Samples every daemon of the mesh every two seconds on a thread of its own; notes zombies
// whose parent is a process of the mesh and that stay unreaped for 5 s.
class soak_sampler {
public:
    explicit soak_sampler(const mesh_state &mesh) : mesh_(mesh) {}
    void run(const std::atomic<bool> &stop);
    void sample();
    std::vector<daemon_sample> samples() const;
    std::vector<soak_breach> breaches() const;

private:
    const mesh_state &mesh_;
    mutable std::mutex lock_;
    std::vector<daemon_sample> samples_;
    std::vector<soak_breach> breaches_;
    std::map<pid_t, double> zombies_;  // first seen
    std::map<pid_t, bool> told_;
};

// The end checks while the mesh still runs; each broken invariant is added to `breaches`.
// Waits up to `settle_s` for the reports to bring the store, the cache and the settings in
// line (each satellite reports every 10 s).
void check_agreement(const mesh_state &mesh, const soak_work &work, double settle_s,
                     std::vector<soak_breach> &breaches);
// A node as the faults name it: index 0 the central node, then the satellites in order.
struct soak_node {
    std::string name;
    std::string mesh_mac;  // its address on the air, as the air's trace writes it
};
std::vector<soak_node> soak_nodes(const mesh_state &mesh);

// A frame of a remote command or of its result that the air did not carry (lost, congested
// or unreachable), from the air's trace.
struct air_miss {
    double t = 0;  // seconds since the epoch
    std::string from, to, fate;
};
// The misses among the trace's lines, the older file of the trace (`trace_file`.0, which the
// hyds keep when the trace reaches its size limit) first; a missing trace gives none.
std::vector<air_miss> air_misses(const std::string &trace_file);
// The time of the oldest frame the trace still holds (0 when it holds none): a Timeout before
// it cannot be told from the air.
double air_trace_start(const std::string &trace_file);

// What makes a Timeout of `r` a right answer: a fault whose window (from its strike to its
// recovery, or to its end and `bound_s` when it did not recover) overlaps the request, on the
// central node, on the satellite asked (any satellite for a broadcast) or in the air; else a
// command or result frame between the central node and that satellite that the air did not
// carry while the request waited. Empty when nothing does.
std::string timeout_cause(const soak_request &r, const std::vector<soak_node> &nodes,
                          const std::vector<injected_fault> &faults, const std::vector<air_miss> &air,
                          double bound_s);
// A breach of `answers` for every Timeout that nothing explains.
void check_timeouts(const std::vector<soak_request> &requests, const std::vector<soak_node> &nodes,
                    const std::vector<injected_fault> &faults, const std::vector<air_miss> &air,
                    double bound_s, std::vector<soak_breach> &breaches, double air_from = 0);

// What each request ran on the nodes against what its answer said; every Timeout against the
// faults and the air's trace (check_timeouts). A send tool cut off by a
// signal is an answer only while a fault on the central node (its relay ends waiting send
// tools when it stops) lasted or was being recovered from.
void check_runs(const mesh_state &mesh, const std::vector<soak_request> &requests,
                const std::vector<injected_fault> &faults, double bound_s,
                std::vector<soak_breach> &breaches);
// Sanitizer reports and oversized files in every log of the mesh; core dumps in the folder.
void check_logs(const mesh_state &mesh, std::vector<soak_breach> &breaches);

// The size limits of the logs of a simulated node.
constexpr long MESSAGES_LIMIT = 32L << 20;  // var/log/messages
constexpr long OUT_LIMIT = 1L << 20;        // var/log/PROGRAM.out (standard output and error)
