/*
 * Turns what a soak run left behind into a list of breaches. While the run goes on, the sampler
 * gathers memory, descriptor and zombie looks under one mutex, and daemon_bands later reduces the
 * samples to one band per daemon name. At the end, check_agreement polls the mesh until it matches
 * what the soak gave it or time is up, check_runs sets answers against what ran on the nodes and
 * hands the timeouts to check_timeouts, and check_logs walks the logs and the mesh folder. The
 * checks append to the caller's vector without clearing it, so they can share one.
 */
#include "soak_check.h"

#include "files.h"
#include "frame.h"
#include "lifecycle.h"
#include "node_env.h"
#include "proc_table.h"
#include "redis_view.h"
#include "store_view.h"
#include "trace.h"
#include "watch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// The daemons whose memory and descriptors stay in a band; the information service's workers too.
const char *const watched[] = {"hyd",        "hivo_relay",   "hivo_reactor", "node_reporter",
                               "wifi_infod", "infod_worker", "redis-server"};

// Zombies on the host: pid -> parent.
std::map<pid_t, pid_t> zombies_now()
{
    std::map<pid_t, pid_t> out;
    for (pid_t pid : all_pids()) {
        proc_stat st;
        if (read_proc_stat(pid, st) && st.state == 'Z')
            out[pid] = st.parent;
    }
    return out;
}

std::string traffic_json(unsigned upload, unsigned download)
{
    // The result is compared as text with meta_data and with the cached value, so the quotes, the
    // field order and the missing spaces all count: 12 and 34 give
    // {"upload":"12","download":"34"}.
    return "{\"upload\":\"" + std::to_string(upload) + "\",\"download\":\"" + std::to_string(download) + "\"}";
}

// What disagrees between the mesh and what the soak last gave it.
std::vector<std::string> disagreements(const mesh_state &mesh, const soak_work &work)
{
    std::vector<std::string> out;
    const mesh_node &cap = mesh.central();
    std::string version = node_uci_get(mesh, cap, "wifi-system.@wifi-system[0].wifi_conf_ver");
    // Only the central node is held against the last push. The satellites below are held against
    // the central node's version, so one that faithfully follows a stale central node is not
    // reported a second time.
    if (version != std::to_string(work.last_push_version()))
        out.push_back("cap wifi_conf_ver " + version + ", the last push gave " + std::to_string(work.last_push_version()));
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    std::string error;
    if (!read_store(store_file(mesh), rows, clients, error)) {
        // Without the rows nothing about the satellites can be judged, so the list ends here; a
        // version mismatch found above stays in it.
        out.push_back("cap store unreadable: " + error);
        return out;
    }
    std::map<std::string, std::string> hivos, cached;
    // Unlike an unreadable store this does not end the look: entries the maps lack are then also
    // reported as missing, satellite by satellite. When the first hash cannot be read the second
    // is not asked for.
    if (!read_redis_hash(mesh.redis_port, 0, "hivos", hivos, error) ||
        !read_redis_hash(mesh.redis_port, 0, "clients", cached, error))
        out.push_back("cap Redis unreadable: " + error);
    // Both are taken once, before the loop, so that every satellite is held against the same state
    // of the work.
    auto names = work.names();
    auto reported = work.clients();
    for (const auto &node : mesh.nodes) {
        if (node.plan.central)
            continue;
        const std::string &n = node.plan.name;
        std::string v = node_uci_get(mesh, node, "wifi-system.@wifi-system[0].wifi_conf_ver");
        if (v != version)
            out.push_back(n + " wifi_conf_ver " + v + ", cap " + version);
        std::string host = node_uci_get(mesh, node, "system.@system[0].hostname");
        if (host != names[n])
            out.push_back(n + " host name " + host + ", given " + names[n]);
        const satellite_row *row = row_of(rows, node.plan.mesh_mac, node.plan.serial);
        if (row == nullptr) {
            // The checks that follow read the row's fields, and the client checks need its id, so
            // a satellite without a row gets this one line and no more.
            out.push_back(n + " has no row in the store");
            continue;
        }
        if (row->status != 3)
            out.push_back(n + " status " + std::to_string(row->status) + " in the store");
        if (row->hostname != names[n])
            out.push_back(n + " host name " + row->hostname + " in the store, given " + names[n]);
        auto h = hivos.find(node.plan.serial);
        if (h == hivos.end() || h->second.find("\"status\":3") == std::string::npos)
            out.push_back(n + " report cache \"hivos\": " + (h == hivos.end() ? "missing" : h->second));
        for (const auto &c : reported[n]) {
            // The whole table is searched without stopping at a hit, so if a MAC had two rows the
            // later one would be judged.
            const client_row *found = nullptr;
            for (const auto &r : clients)
                if (r.mac_addr == c.mac)
                    found = &r;
            bool wired = c.band == 0;
            std::string traffic = traffic_json(c.upload, c.download);
            if (found == nullptr) {
                out.push_back(n + " client " + c.mac + " has no row in the clients table");
                continue;
            }
            // Only the lowest bit of status counts here: 1 and 3 pass, 2 does not. A client with
            // band 0 is wired and must have connection_type "1", its meta_data left unjudged; any
            // other must have "2" and exactly the traffic text last reported.
            if (found->satellite_id != row->id || (found->status & 1) == 0 ||
                found->connection_type != (wired ? "1" : "2") || (!wired && found->meta_data != traffic))
                out.push_back(n + " client " + c.mac + " row: satellite_id " + std::to_string(found->satellite_id) +
                              " (node " + std::to_string(row->id) + "), status " + std::to_string(found->status) +
                              ", connection_type " + found->connection_type + ", meta_data " + found->meta_data +
                              (wired ? "" : " (reported " + traffic + ")"));
            if (!wired) {
                auto k = cached.find(c.mac);
                if (k == cached.end() || k->second != traffic)
                    out.push_back(n + " client " + c.mac + " report cache \"clients\": " +
                                  (k == cached.end() ? "missing" : k->second) + " (reported " + traffic + ")");
            }
        }
    }
    return out;
}

bool sanitizer_line(const std::string &line)
{
    // A plain, case-sensitive search anywhere in the line, since a mark need not stand at its
    // start: "runtime error:" follows the source position.
    for (const char *mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "UndefinedBehaviorSanitizer", "WARNING: ThreadSanitizer"})
        if (line.find(mark) != std::string::npos)
            return true;
    return false;
}

bool core_name(const std::string &name)
{
    if (name == "core")
        return true;
    // The size test is needed because a search from position 5 of "core." finds nothing, which the
    // last line would take for digits only. So "core.123" is a core dump, while "core." and
    // "core.txt" are not.
    if (name.rfind("core.", 0) != 0 || name.size() == 5)
        return false;
    return name.find_first_not_of("0123456789", 5) == std::string::npos;
}

}  // namespace

bool outside_band(const daemon_sample &base, const daemon_sample &s)
{
    // A base of 8192 kB and 10 descriptors allows 8192 + 2048 + 2048 = 12288 kB and 18
    // descriptors; 12289 kB or 19 descriptors is outside. The limits themselves are still within
    // the band.
    return s.rss_kb > base.rss_kb + base.rss_kb / 4 + 2048 || s.fds > base.fds + 8;
}

daemon_ceiling ceiling_of(const std::string &comm)
{
    // Each daemon runs in about 4 MiB and Redis in 13 MiB with up to 10 descriptors (more
    // under AddressSanitizer, whose shadow and bounded quarantine stay well below these).
    if (comm == "redis-server")
        return {256L << 10, 128};
    // Resident memory is counted in kB, so 128L << 10 is 131072 kB, that is 128 MiB.
    return {128L << 10, 64};
}

namespace {

std::string look(const daemon_sample &s)
{
    return s.node + " " + s.comm + " (pid " + std::to_string(s.pid) + "): " + std::to_string(s.rss_kb) + " kB, " +
           std::to_string(s.fds) + " descriptors";
}

// Why a sample is out of its process's band; empty when it is within. `first`: the process's
// first look; `minute`: its look once it had run a minute, null before.
std::string out_of_band(const daemon_sample &s, const daemon_sample &first, const daemon_sample *minute)
{
    // The first reason found is the one told. The ceiling is the only test that can fail on a
    // process's very first sample, because there the other two compare the sample with itself or
    // have no baseline yet.
    daemon_ceiling top = ceiling_of(s.comm);
    if (s.rss_kb > top.rss_kb || s.fds > top.fds)
        return look(s) + "; the ceiling of " + s.comm + " is " + std::to_string(top.rss_kb) + " kB, " +
               std::to_string(top.fds) + " descriptors";
    if (s.fds > first.fds + 8)
        return look(s) + "; at its first look " + std::to_string(first.fds) + " descriptors";
    // This tests the descriptors again, now from the minute look, which is stricter when a process
    // closed some after its start: with 20 at first and 10 after a minute, 19 passes the test
    // above (limit 28) and fails here (limit 18).
    if (minute != nullptr && outside_band(*minute, s))
        return look(s) + "; after its first minute " + std::to_string(minute->rss_kb) + " kB, " +
               std::to_string(minute->fds);
    return {};
}

}  // namespace

std::vector<daemon_band> daemon_bands(const std::vector<daemon_sample> &samples, double from,
                                      std::vector<soak_breach> &breaches)
{
    std::map<std::string, daemon_band> bands;
    std::map<std::pair<std::string, pid_t>, daemon_sample> first_look, minute_look;
    std::set<std::pair<std::string, pid_t>> told;
    // The samples must come in time order, as the sampler appends them, because the first sample
    // met for a process becomes its first look.
    for (const auto &s : samples) {
        daemon_band &b = bands[s.comm];
        b.comm = s.comm;
        b.max_rss_kb = std::max(b.max_rss_kb, s.rss_kb);
        b.max_fds = std::max(b.max_fds, s.fds);
        // Baselines belong to a process, not to a daemon name: a daemon started again has a new
        // pid, so it gets fresh looks and counts as one more process in the band.
        auto key = std::make_pair(s.node, s.pid);
        auto [first, fresh] = first_look.emplace(key, s);
        if (fresh) {
            ++b.processes;
            b.base_fds = std::max(b.base_fds, s.fds);
        }
        const daemon_sample *minute = nullptr;
        // The minute runs from the later of the work's start and the process's first look. With
        // `from` at 1000, a process first seen at 970 gets its baseline from 1060 on, one first
        // seen at 1100 from 1160 on.
        if (s.t >= std::max(from, first->second.t) + BAND_AFTER_S) {
            // emplace leaves an existing entry alone, so the first sample past the minute stays
            // the baseline for all later ones of that process.
            auto [it, taken] = minute_look.emplace(key, s);
            if (taken)
                b.base_rss_kb = std::max(b.base_rss_kb, s.rss_kb);
            minute = &it->second;
        }
        std::string why = out_of_band(s, first->second, minute);
        if (why.empty())
            continue;
        // One bad sample marks the band as not held for good, but each process adds a single
        // breach, its first, however many of its samples are out.
        b.held = false;
        if (told.insert(key).second)
            breaches.push_back({s.t, "bands", why});
    }
    std::vector<daemon_band> out;
    // The order of `watched` decides the order of the result; a daemon that was never sampled gets
    // no band.
    for (const char *comm : watched)
        if (bands.count(comm))
            out.push_back(bands[comm]);
    return out;
}

void soak_sampler::run(const std::atomic<bool> &stop)
{
    // The first sample is taken at once. The two seconds between samples are slept in 20 slices of
    // 100 ms, so that setting `stop` ends the thread soon instead of after a whole pause.
    while (!stop) {
        sample();
        for (int i = 0; i < 20 && !stop; ++i)
            sleep_ms(100);
    }
}

void soak_sampler::sample()
{
    // One time for the whole look, so all samples and zombies of it share the same `t`.
    double t = now_seconds();
    std::vector<daemon_sample> taken;
    std::set<pid_t> mesh_pids;
    auto scan = mesh_processes(mesh_);
    for (const auto &p : scan)
        mesh_pids.insert(p.pid);
    // Redis is looked up on its own and added to the scan under the central node's root, to be
    // sampled with that node's daemons; its pid also joins the set of possible parents of zombies.
    if (pid_t r = redis_pid(mesh_.dir)) {
        mesh_pids.insert(r);
        scan.push_back(process_info{r, "redis-server", mesh_.central().root, "", 0, 0});
    }
    for (const auto &node : mesh_.nodes) {
        for (const auto &p : processes_of(scan, node).all) {
            bool daemon = false;
            for (const char *comm : watched)
                daemon = daemon || p.comm == comm;
            if (!daemon)
                continue;
            daemon_sample s{t, node.plan.name, p.comm, p.pid, resident_kb(p.pid), descriptor_count(p.pid)};
            // A negative reading is dropped, so that it can become neither a sample nor a
            // process's baseline.
            if (s.rss_kb >= 0 && s.fds >= 0)
                taken.push_back(s);
        }
    }
    // The scans are finished before the lock is taken, so that samples() and breaches() called
    // from another thread wait for the merge only.
    auto zombies = zombies_now();
    std::lock_guard<std::mutex> hold(lock_);
    samples_.insert(samples_.end(), taken.begin(), taken.end());
    // Pids that are no longer zombies are forgotten first; should such a pid turn up as a zombie
    // later, its 5 s start anew.
    for (auto it = zombies_.begin(); it != zombies_.end();)
        it = zombies.count(it->first) ? std::next(it) : zombies_.erase(it);
    for (const auto &[pid, parent] : zombies) {
        if (mesh_pids.count(parent) == 0)
            continue;
        // emplace returns the entry already there, so `since` is the first time seen. With looks
        // at 100, 102, 104 and 106, the breach is added at 106 and dated 100; told_ keeps the
        // looks after that from adding it again.
        double since = zombies_.emplace(pid, t).first->second;
        if (t - since >= 5 && !told_[pid]) {
            told_[pid] = true;
            proc_stat st;
            std::string comm = read_proc_stat(parent, st) ? st.comm : "?";
            breaches_.push_back({since, "zombies",
                                 "pid " + std::to_string(pid) + " unreaped for 5 s by " + comm + " (pid " +
                                     std::to_string(parent) + ")"});
        }
    }
}

std::vector<daemon_sample> soak_sampler::samples() const
{
    // The caller gets a copy made under the lock, and can go through it while the thread goes on
    // sampling.
    std::lock_guard<std::mutex> hold(lock_);
    return samples_;
}

std::vector<soak_breach> soak_sampler::breaches() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return breaches_;
}

void check_agreement(const mesh_state &mesh, const soak_work &work, double settle_s,
                     std::vector<soak_breach> &breaches)
{
    std::vector<std::string> left;
    // Each try replaces `left`, so what remains is the last look's list: empty when the mesh came
    // into line, else only what still disagreed at the end.
    wait_for([&] { return (left = disagreements(mesh, work)).empty(); }, settle_s);
    double t = now_seconds();
    for (const auto &what : left) {
        // The invariant is chosen from the wording of disagreements(), so a change of a text there
        // can move it to another one. The order matters too: a line about a client's report cache
        // also holds the word "client", and must meet the cache test first.
        std::string invariant = what.find("wifi_conf_ver") != std::string::npos ? "pushes"
                                : what.find("host name") != std::string::npos  ? "renames"
                                : what.find("report cache") != std::string::npos || what.find("Redis") != std::string::npos ? "cache"
                                : what.find("client") != std::string::npos     ? "clients"
                                                                               : "store";
        breaches.push_back({t, invariant, what});
    }
}

namespace {

bool central_fault_during(const soak_request &r, const std::vector<injected_fault> &faults, double bound_s)
{
    for (const auto &f : faults) {
        // A kill or stop counts whichever daemon of the central node it struck; the target is not
        // looked at.
        bool hurts_relay = f.plan.kind == fault_kind::kill || f.plan.kind == fault_kind::stop ||
                           f.plan.kind == fault_kind::reboot;
        // A fault that did not recover is taken to last `bound_s` past its end: ended at 110 with
        // a bound of 60, it covers requests sent up to 170. Touching ends count as an overlap.
        double until = f.recovered > 0 ? f.recovered : f.ended + bound_s;
        if (!f.skipped && f.plan.node == 0 && hurts_relay && f.at <= r.done && until >= r.sent)
            return true;
    }
    return false;
}

}  // namespace

std::vector<soak_node> soak_nodes(const mesh_state &mesh)
{
    // The order of mesh.nodes is kept, because timeout_cause compares a fault's node number with
    // positions in this list and takes entry 0 as the central node.
    std::vector<soak_node> out;
    for (const auto &n : mesh.nodes)
        out.push_back({n.plan.name, n.plan.mesh_mac});
    return out;
}

std::vector<air_miss> air_misses(const std::string &trace_file)
{
    std::vector<air_miss> out;
    for (const std::string &path : {trace_file + ".0", trace_file}) {
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // Nearly every frame arrives: those lines are passed over without being parsed.
            if (line.find("\"fate\":\"delivered\"") != std::string::npos)
                continue;
            trace_frame f;
            // The quick search above depends on the exact spelling of the line, so the parsed
            // frame is asked again whether it was delivered. A line that does not parse is passed
            // over.
            if (!parse_trace_line(line, f) || f.delivered() || f.ftype != HIVO_ACTION ||
                (f.atype != ACTION_RUN_COMMAND && f.atype != ACTION_COMMAND_RESULT))
                continue;
            out.push_back({f.time, f.from, f.to, f.fate});
        }
    }
    return out;
}

double air_trace_start(const std::string &trace_file)
{
    // The older file comes first and the first line that parses ends the search, so the newer file
    // is read only when the older one is missing or holds no frame.
    for (const std::string &path : {trace_file + ".0", trace_file}) {
        std::ifstream in(path, std::ios::binary);
        trace_frame f;
        for (std::string line; std::getline(in, line);)
            if (parse_trace_line(line, f))
                return f.time;
    }
    return 0;
}

namespace {

bool same_mac(const std::string &a, const std::string &b)
{
    // The sizes must be compared first: std::equal reads as many characters of `b` as `a` has.
    // Case is ignored, so "AA:0b" equals "aa:0B".
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string one_decimal(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

}  // namespace

std::string timeout_cause(const soak_request &r, const std::vector<soak_node> &nodes,
                          const std::vector<injected_fault> &faults, const std::vector<air_miss> &air,
                          double bound_s)
{
    if (nodes.empty())
        return {};
    // Stays -1 when r.node names no satellite; the test `asked > 0` further down then keeps it
    // from being used as an index.
    int asked = -1;
    for (size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i].name == r.node)
            asked = static_cast<int>(i);
    for (const auto &f : faults) {
        if (f.skipped)
            continue;
        bool near = f.plan.kind == fault_kind::loss || f.plan.node == 0 || r.broadcast || f.plan.node == asked;
        double until = f.recovered > 0 ? f.recovered : f.ended + bound_s;
        if (near && f.at <= r.done && until >= r.sent)
            return std::string(fault_name(f.plan.kind)) + " " + f.target;
    }
    const std::string &cap = nodes[0].mesh_mac;
    for (const auto &m : air) {
        if (m.t < r.sent || m.t > r.done)
            continue;
        // The end of the frame that is not the central node. A frame between two satellites gives
        // an empty name and explains nothing.
        const std::string &other = same_mac(m.from, cap) ? m.to : same_mac(m.to, cap) ? m.from : std::string();
        if (other.empty())
            continue;
        if (r.broadcast || (asked > 0 && same_mac(other, nodes[static_cast<size_t>(asked)].mesh_mac)))
            return "the air: a frame " + m.from + " -> " + m.to + " " + m.fate;
    }
    return {};
}

void check_timeouts(const std::vector<soak_request> &requests, const std::vector<soak_node> &nodes,
                    const std::vector<injected_fault> &faults, const std::vector<air_miss> &air,
                    double bound_s, std::vector<soak_breach> &breaches, double air_from)
{
    for (const auto &r : requests) {
        if (r.answer != answer_kind::timeout || !timeout_cause(r, nodes, faults, air, bound_s).empty())
            continue;
        // A request sent before the oldest frame held may have lost a frame the trace no longer
        // shows. It is still a breach; only the wording tells the two cases apart.
        breaches.push_back({r.done, "answers",
                            r.id + (r.broadcast ? " (broadcast)" : " on " + r.node) + ": Timeout after " +
                                one_decimal(r.done - r.sent) + " s with no fault near it and " +
                                (r.sent < air_from ? "before the air's trace window" : "every frame of it carried")});
    }
}

void check_runs(const mesh_state &mesh, const std::vector<soak_request> &requests,
                const std::vector<injected_fault> &faults, double bound_s,
                std::vector<soak_breach> &breaches)
{
    check_timeouts(requests, soak_nodes(mesh), faults, air_misses(mesh.trace_file()), bound_s, breaches,
                   air_trace_start(mesh.trace_file()));
    auto runs = runs_on_nodes(mesh);
    for (const auto &r : requests) {
        if (r.answer == answer_kind::cut_off && !central_fault_during(r, faults, bound_s))
            breaches.push_back({r.done, "answers", r.id + (r.broadcast ? " (broadcast)" : " on " + r.node) +
                                                       ": the send tool ended (" + r.seen + ") with no fault on the central node"});
        // Counts the nodes that ran the request at least once, not the runs: two runs on one node
        // add one here and a breach of their own below.
        size_t nodes_ran = 0;
        for (const auto &[node, counts] : runs) {
            auto it = counts.find(r.id);
            if (it == counts.end())
                continue;
            ++nodes_ran;
            if (it->second > 1)
                breaches.push_back({r.sent, "answers", r.id + " ran " + std::to_string(it->second) + " times on " + node});
            if (!r.broadcast && node != r.node)
                breaches.push_back({r.sent, "answers", r.id + " for " + r.node + " ran on " + node});
        }
        if (r.answer == answer_kind::wrong)
            breaches.push_back({r.done, "answers", r.id + (r.broadcast ? " (broadcast)" : " on " + r.node) + ": " + r.seen});
        // Only more results than nodes is a breach: 3 results from 2 nodes cannot be right, while
        // 2 results from 3 nodes can, as a result may get lost on its way back.
        if (nodes_ran < r.answered)
            breaches.push_back({r.done, "answers", r.id + ": " + std::to_string(r.answered) +
                                                       " result(s) came, it ran on " + std::to_string(nodes_ran) + " node(s)"});
    }
}

void check_logs(const mesh_state &mesh, std::vector<soak_breach> &breaches)
{
    double t = now_seconds();
    std::vector<std::string> logs = {mesh.keeper_log()};
    for (const auto &node : mesh.nodes) {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(node_file(node, "/var/log"), ec))
            if (entry.is_regular_file())
                logs.push_back(entry.path().string());
    }
    for (const auto &path : logs) {
        std::error_code ec;
        long size = static_cast<long>(fs::file_size(path, ec));
        std::string name = fs::path(path).filename().string();
        // A limit of 0 means none is set for that name. A file called just ".out" has no program
        // name before the ending and falls under that too.
        long limit = name == "messages" ? MESSAGES_LIMIT : name.size() > 4 && name.substr(name.size() - 4) == ".out" ? OUT_LIMIT : 0;
        if (!ec && limit > 0 && size > limit)
            breaches.push_back({t, "logs", path + ": " + std::to_string(size) + " bytes, the limit is " + std::to_string(limit)});
        if (name == "calls.jsonl")
            continue;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (sanitizer_line(line)) {
                // The first mark in a log is enough: one breach per file, with at most 300
                // characters of the line, however long the report goes on.
                breaches.push_back({t, "sanitizer", path + ": " + line.substr(0, 300)});
                break;
            }
    }
    std::error_code ec;
    // The walk reports its errors through `ec` instead of throwing, and an error ends the loop;
    // core dumps found up to then stay in the list.
    for (auto it = fs::recursive_directory_iterator(mesh.dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && core_name(it->path().filename().string()))
            breaches.push_back({t, "cores", it->path().string()});
}
