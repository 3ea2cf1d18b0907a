/*
 * Derives a run's whole fault list from one seed and turns fault names into kinds and back.
 * plan_faults takes its draws from a single soak_random, so their order is part of the result: a
 * draw added, dropped or moved shifts what follows for the same seed. The order and length of the
 * lists in node_daemons matter likewise, since a planned fault holds only an index into them.
 */
#include "soak_plan.h"

#include <sstream>

// The state steps by an odd constant, wrapping modulo 2^64, so it passes through every 64-bit
// value before repeating; the rest only mixes the copy in z.
uint64_t soak_random::next()
{
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

long soak_random::between(long low, long high)
{
    // A range of one value, or a reversed one, gives low without a draw, so the generator does not
    // advance.
    if (high <= low)
        return low;
    uint64_t span = static_cast<uint64_t>(high - low) + 1;
    return low + static_cast<long>(next() % span);
}

double soak_random::real(double low, double high)
{
    // The top 53 bits over 2^53 give a fraction that a double holds exactly, from 0 to just below
    // 1.
    return low + (high - low) * (static_cast<double>(next() >> 11) / 9007199254740992.0);
}

const char *const planted_fault_names[] = {"reactor-fd-leak", "lost-result", "blind-watchdog"};
const size_t planted_fault_count = sizeof planted_fault_names / sizeof planted_fault_names[0];

bool known_planted_fault(const std::string &name)
{
    for (size_t i = 0; i < planted_fault_count; ++i)
        if (name == planted_fault_names[i])
            return true;
    return false;
}

const char *fault_name(fault_kind k)
{
    switch (k) {
    case fault_kind::kill: return "kill";
    case fault_kind::stop: return "stop";
    case fault_kind::loss: return "loss";
    case fault_kind::dblock: return "dblock";
    case fault_kind::redis: return "redis";
    case fault_kind::reboot: return "reboot";
    case fault_kind::idle: return "idle";
    case fault_kind::full: return "full";
    }
    return "?";
}

bool parse_fault_list(const std::string &text, std::vector<fault_kind> &out, std::string &error)
{
    out.clear();
    if (text == "all") {
        out.assign(std::begin(all_fault_kinds), std::end(all_fault_kinds));
        return true;
    }
    if (text == "none")
        return true;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, ',');) {
        bool known = false;
        for (fault_kind k : all_fault_kinds)
            if (word == fault_name(k)) {
                known = true;
                bool twice = false;
                for (fault_kind have : out)
                    twice = twice || have == k;
                // A repeated kind keeps its first place: "kill,stop,kill" gives kill, stop.
                if (!twice)
                    out.push_back(k);
            }
        if (!known) {
            error = "no fault " + (word.empty() ? std::string("\"\"") : word) +
                    " (kill, stop, loss, dblock, redis, reboot, idle, full, all, none)";
            return false;
        }
    }
    // Reached only when the text held no word at all; the empty word in "kill,,stop" has already
    // failed as unknown.
    if (out.empty()) {
        error = "an empty fault list (none for no faults)";
        return false;
    }
    return true;
}

std::vector<std::string> node_daemons(bool central)
{
    if (central)
        return {"hyd", "hivo_relay", "hivo_reactor", "wifi_infod", "redis-server"};
    return {"hyd", "hivo_relay", "hivo_reactor", "node_reporter"};
}

std::vector<planned_fault> plan_faults(const soak_options &o)
{
    std::vector<planned_fault> plan;
    if (o.faults.empty())
        return plan;
    soak_random r(o.seed);
    std::vector<fault_kind> opening = o.faults;
    for (size_t i = opening.size(); i > 1; --i)
        std::swap(opening[i - 1], opening[static_cast<size_t>(r.between(0, static_cast<long>(i) - 1))]);
    // Recoveries take part of the time as well: the plan holds more faults than are likely to
    // fit, and the run ends where its time ends.
    double planned = 0, total = o.minutes * 60;
    // Each fault is budgeted at its gap plus 5 s. The second condition keeps every opening fault
    // in the plan even when the run is too short for them.
    while (planned < total || plan.size() < opening.size()) {
        planned_fault f;
        bool first = plan.size() < opening.size();
        f.gap_s = first ? r.real(2, 5) : r.real(15, 35);
        f.kind = first ? opening[plan.size()]
                       : o.faults[static_cast<size_t>(r.between(0, static_cast<long>(o.faults.size()) - 1))];
        f.cover = first && o.minutes >= COVER_MINUTES;
        f.node = static_cast<int>(r.between(0, o.satellites));
        f.daemon = static_cast<int>(r.between(0, static_cast<long>(node_daemons(f.node == 0).size()) - 1));
        f.hold_s = r.real(2, 8);
        f.share = r.real(0.3, 1.0);
        // A database lock and Redis live on the central node only.
        if (f.kind == fault_kind::dblock || f.kind == fault_kind::redis)
            f.node = 0;
        // The central node is never idle: every result and report reaches its reactor.
        if (f.kind == fault_kind::idle && f.node == 0) {
            // Reuses the daemon index instead of drawing again: with 4 satellites, index 2 gives
            // node 3 and index 4 gives node 1. The index is then folded into the satellite's
            // shorter list, 4 becoming 0.
            f.node = 1 + f.daemon % (o.satellites > 0 ? o.satellites : 1);
            f.daemon %= static_cast<int>(node_daemons(false).size());
        }
        plan.push_back(f);
        planned += f.gap_s + 5;
    }
    return plan;
}

// The multiplier is odd, so different run seeds give different work seeds.
uint64_t work_seed(uint64_t seed) { return seed * 0x2545f4914f6cdd1dULL + 0x5851f42d4c957f2dULL; }
