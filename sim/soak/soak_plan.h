// The plan of a soak run: its options and the faults it injects, all drawn from one seed, so
// that a failing run is replayed exactly by giving the same seed again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A small generator with the same sequence on every host and library (splitmix64).
class soak_random {
public:
    explicit soak_random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // A whole number in [low, high].
    long between(long low, long high);
    // A number in [low, high).
    double real(double low, double high);

private:
    uint64_t state_;
};

// full: a node's flash full (full_disk.h).
enum class fault_kind { kill, stop, loss, dblock, redis, reboot, idle, full };
constexpr fault_kind all_fault_kinds[] = {fault_kind::kill,   fault_kind::stop, fault_kind::loss,
                                          fault_kind::dblock, fault_kind::redis, fault_kind::reboot,
                                          fault_kind::idle,   fault_kind::full};
const char *fault_name(fault_kind k);

struct soak_options {
    int satellites = 4;
    double minutes = 2;
    uint64_t seed = 1;
    std::vector<fault_kind> faults{std::begin(all_fault_kinds), std::end(all_fault_kinds)};
    std::string report;  // the JSON report file, empty for none
    std::string svg;     // the picture, empty for none
    std::string plant;   // a fault planted into the nodes' daemons (planted_faults), empty for none
};

// The faults the preloaded fault library plants, by name, for the soak's own tests.
extern const char *const planted_fault_names[];
extern const size_t planted_fault_count;
bool known_planted_fault(const std::string &name);

// "kill,stop,loss" to its kinds; "all" for every kind, "none" for no faults. False with
// `error` set for an unknown name.
bool parse_fault_list(const std::string &text, std::vector<fault_kind> &out, std::string &error);

struct planned_fault {
    double gap_s = 0;      // quiet time after the mesh has recovered from the fault before
    fault_kind kind{};
    int node = 0;          // node index, 0 the central node (an idle fault: always a satellite)
    int daemon = 0;        // which daemon of the node (kill, stop), an index into the node's list
    double hold_s = 0;     // how long a stop, a loss burst or a database lock lasts
    double share = 0;      // the share of frames a loss burst loses
    bool cover = false;    // one of the opening faults that bring every kind into a run of
                           // COVER_MINUTES or more: injected even when the time is up
};
constexpr double COVER_MINUTES = 2;

// The daemons a fault can hit on a node: the central node runs Redis and the Wi-Fi
// information service, a satellite its reporting service.
std::vector<std::string> node_daemons(bool central);

// The faults of a run, in order: first every kind once, in an order drawn from the seed, with
// gaps of 2 to 5 s (marked `cover` in a run of COVER_MINUTES or more); then as many as fit in
// `minutes`, drawn at random, with gaps of 15 to 35 s.
std::vector<planned_fault> plan_faults(const soak_options &o);

// The seed of the work stream, drawn from the run's seed apart from the faults' own.
uint64_t work_seed(uint64_t seed);
