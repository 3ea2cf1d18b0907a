// The result of a soak run: the table on the terminal, the same as JSON, and a picture of the
// memory and descriptors of each daemon over time with the faults marked.
#pragma once

#include "soak_check.h"
#include "soak_faults.h"
#include "soak_plan.h"
#include "soak_work.h"

#include <string>
#include <vector>

constexpr double RECOVERY_BOUND_S = 60;

struct soak_result {
    soak_options options;
    std::string dir;
    double started = 0, work_started = 0, work_ended = 0, ended = 0;
    std::vector<soak_node> nodes;        // index 0 the central node, as the faults name them
    std::vector<injected_fault> faults;
    std::vector<soak_request> requests;  // every request of the work and its answer
    soak_counts counts;
    std::vector<daemon_band> bands;
    std::vector<daemon_sample> samples;
    std::vector<soak_breach> breaches;
    bool held() const { return breaches.empty(); }
};

// The invariants the run checks, by name, in the order of the table.
extern const char *const soak_invariants[];
extern const size_t soak_invariant_count;

std::string render_soak_table(const soak_result &r);
std::string render_soak_json(const soak_result &r);
std::string render_soak_svg(const soak_result &r);
