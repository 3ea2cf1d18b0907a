// meshsim_bench: how long a simulated mesh takes from "meshsim up" to every satellite at
// status 1 in the central node's store, how long from "meshsim join" to every satellite at
// status 3 (its first status report handled), how many settings frames the join made, and how
// much memory and how many descriptors the programs of one node take.
//
//   build/bin/meshsim_bench [--periods N] [--json] [SATELLITES...]      (default: 2 8 32)
//
// For each size: meshsim up (nodes start side by side; the relays' 10-second settle included),
// meshsim join, the store polled every 50 ms for the moment each satellite reaches status 1 and
// status 3, then, once the satellites report, the resident (RSS) and proportional (PSS) memory
// and the descriptors of each node's processes, and the settings frames on the air since the
// join; then meshsim down. Each size gets a fresh mesh folder of its own
// ($TMPDIR/msbench-XXXXXX, else /tmp/msbench-XXXXXX), removed at the end. SIGINT and SIGTERM
// stop the run: the meshsim command under way is stopped, then everything of the mesh.
//
// Then, for N reporting periods (10 s, the satellites' node_reporter -i 10; default 1), the CPU
// time (user and system, with the children they waited for) of the central node's processes in
// each period, divided by the number of satellites. --json prints the figures as one object.
#include "command_args.h"
#include "proc_table.h"
#include "lifecycle.h"
#include "mesh_state.h"
#include "node_env.h"
#include "process.h"
#include "store_view.h"
#include "stop_signals.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char usage_text[] =
    "usage: meshsim_bench [--periods N] [--json] [SATELLITES...]\n"
    "Runs meshsim up and join for each size (0 to 250 satellites; default 2 8 32), each in a fresh\n"
    "folder of its own, and reports the time to status 1, the memory of each node's programs and\n"
    "the central node's CPU time per satellite in each of N reporting periods (default 1, at most 20).\n"
    "--json prints the figures as one JSON object.\n";

constexpr int reporting_period_ms = 10000;  // the satellites' node_reporter -i 10

volatile sig_atomic_t stop_signal = 0;
void on_stop(int sig) { stop_signal = sig; }

void stop_on_signals()
{
    install_stop_handler(on_stop, stop_wait::restarted, broken_pipe::ends_program);
}

// Sleeps `ms`, less when a stop signal comes.
void pause_ms(int ms)
{
    for (int waited = 0; waited < ms && stop_signal == 0; waited += 50)
        sleep_ms(50);
}

// A fresh, empty mesh folder short enough for the nodes' sockets; empty when none can be made.
std::string fresh_folder()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (base.size() + 15 > MAX_MESH_DIR)
        base = "/tmp";
    std::string tmpl = base + "/msbench-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// Runs meshsim with `words` to its end, standard output to /dev/null. A stop signal is passed
// on to it (SIGTERM), so that it ends its waits. Result: its exit code, -1 when it could not run.
int run_meshsim(const std::string &meshsim, const std::vector<std::string> &words)
{
    spawn_options o;
    o.program = meshsim;
    o.argv = {meshsim};
    o.argv.insert(o.argv.end(), words.begin(), words.end());
    o.out = child_stream::nothing();
    child_process child = spawn(o);
    if (!child)
        return -1;
    bool passed_on = false;
    for (;;) {
        int status = child.wait_for(20);
        if (!child.timed_out())
            return status_code(status);
        if (stop_signal != 0 && !passed_on) {
            kill(child.pid(), SIGTERM);  // our own child, not yet reaped
            passed_on = true;
        }
    }
}

std::string meshsim_path()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "meshsim";
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/')) + "/meshsim";
}

struct memory {
    long rss = 0, pss = 0;
};

struct result {
    int satellites = 0;
    double up_s = 0, status1_s = 0, joined_s = 0;
    double status3_after_join_s = -1;  // from the start of join; -1: not all reached it
    long settings_frames = 0;          // wifi_settings frames on the air since up
    int max_descriptors = 0;           // of any one process of the mesh
    std::string max_descriptors_of;
    std::map<std::string, memory> per_program;  // mean per node that runs it
    memory mesh_per_node, all_per_node, mesh_max;
    std::vector<double> cpu_ms_per_satellite;  // one entry a reporting period
    bool ok = false;
};

// CPU time in clock ticks (user, system and the waited-for children's) of `pid`; -1 when gone.
long long cpu_ticks(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return -1;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char *after = std::strrchr(buf, ')');
    if (after == nullptr)
        return -1;
    // Fields from the state on: state(3) ... utime(14) stime(15) cutime(16) cstime(17).
    long long v[15] = {};
    int got = std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld %lld %lld", &v[0], &v[1],
                          &v[2], &v[3]);
    return got == 4 ? v[0] + v[1] + v[2] + v[3] : -1;
}

// The central node's processes and their CPU ticks now.
std::map<pid_t, long long> central_cpu(const mesh_state &mesh)
{
    std::map<pid_t, long long> out;
    auto scan = scan_processes();
    for (const auto &p : processes_of(scan, mesh.central()).all) {
        long long t = cpu_ticks(p.pid);
        if (t >= 0)
            out[p.pid] = t;
    }
    return out;
}

// CPU milliseconds per satellite of the central node in each of `periods` reporting periods.
// A process that ends within a period is counted up to the last look at it.
void measure_cpu(const mesh_state &mesh, int satellites, int periods, result &r)
{
    double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (int i = 0; i < periods && stop_signal == 0; ++i) {
        auto before = central_cpu(mesh);
        pause_ms(reporting_period_ms);
        auto after = central_cpu(mesh);
        long long ticks = 0;
        for (const auto &[pid, t] : after) {
            auto was = before.find(pid);
            ticks += t - (was == before.end() ? 0 : was->second);
        }
        r.cpu_ms_per_satellite.push_back(ticks * tick_ms / std::max(1, satellites));
    }
}

// Whether every satellite's row has a status other than 0 (`status3`: status 3).
bool all_at_status(const mesh_state &mesh, bool status3)
{
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    std::string error;
    if (!read_store(mesh.central().root + "/etc/system/database/system.db", rows, clients, error))
        return false;
    for (const auto &n : mesh.nodes) {
        if (n.plan.central)
            continue;
        const satellite_row *r = row_of(rows, n.plan.mesh_mac, "");
        if (r == nullptr || r->status == 0 || (status3 && r->status != 3))
            return false;
    }
    return true;
}

bool all_at_status1(const mesh_state &mesh) { return all_at_status(mesh, false); }

// The wifi_settings frames (ftype 2, atype 0) in the air's trace files.
long settings_frames(const mesh_state &mesh)
{
    long frames = 0;
    for (const char *name : {"/air/trace.jsonl.0", "/air/trace.jsonl"}) {
        std::ifstream in(mesh.dir + name);
        std::string line;
        while (std::getline(in, line))
            if (line.find("\"ftype\":2,\"atype\":0,") != std::string::npos)
                ++frames;
    }
    return frames;
}

void measure_memory(const mesh_state &mesh, result &r)
{
    auto scan = scan_processes();
    std::map<std::string, std::pair<memory, int>> sums;
    long nodes = static_cast<long>(mesh.nodes.size());
    memory mesh_total, all_total;
    for (const auto &n : mesh.nodes) {
        memory mesh_node, all_node;
        for (auto p : processes_of(scan, n).all) {
            read_memory(p);
            int fds = descriptor_count(p.pid);
            if (fds > r.max_descriptors) {
                r.max_descriptors = fds;
                r.max_descriptors_of = n.plan.name + "/" + p.comm;
            }
            auto &s = sums[p.comm];
            s.first.rss += p.rss_kb;
            s.first.pss += p.pss_kb;
            s.second += 1;
            all_node.rss += p.rss_kb;
            all_node.pss += p.pss_kb;
            if (p.comm == "hivo_relay" || p.comm == "hivo_reactor") {
                mesh_node.rss += p.rss_kb;
                mesh_node.pss += p.pss_kb;
            }
        }
        mesh_total.rss += mesh_node.rss;
        mesh_total.pss += mesh_node.pss;
        all_total.rss += all_node.rss;
        all_total.pss += all_node.pss;
        r.mesh_max.rss = std::max(r.mesh_max.rss, mesh_node.rss);
        r.mesh_max.pss = std::max(r.mesh_max.pss, mesh_node.pss);
    }
    for (const auto &[comm, s] : sums)
        r.per_program[comm] = {s.first.rss / s.second, s.first.pss / s.second};
    r.mesh_per_node = {mesh_total.rss / nodes, mesh_total.pss / nodes};
    r.all_per_node = {all_total.rss / nodes, all_total.pss / nodes};
}

result run_size(int satellites, int periods, bool quiet)
{
    result r;
    r.satellites = satellites;
    std::string dir = fresh_folder();
    if (dir.empty()) {
        std::fprintf(stderr, "meshsim_bench: cannot make a mesh folder\n");
        return r;
    }
    if (!quiet) {
        std::printf("1 + %d nodes in %s ...\n", satellites, dir.c_str());
        std::fflush(stdout);
    }
    std::string meshsim = meshsim_path();
    // Whatever happens from here on, the mesh stops and its folder goes.
    struct cleanup {
        std::string meshsim, dir;
        ~cleanup()
        {
            int saved = stop_signal;
            stop_signal = 0;  // down runs to its end
            run_meshsim(meshsim, {"down", "-q", "--clean", "--dir", dir});
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            stop_signal = saved;
        }
    } stop_it{meshsim, dir};

    double t0 = now_seconds();
    int up = run_meshsim(meshsim, {"up", "-q", "--satellites", std::to_string(satellites), "--dir", dir});
    r.up_s = now_seconds() - t0;
    mesh_state mesh;
    std::string error;
    if (stop_signal != 0)
        return r;
    if (up != 0 || !mesh.load(dir, error)) {
        std::fprintf(stderr, "meshsim up failed for %d satellites\n", satellites);
        return r;
    }
    // join runs while the store is polled; it is stopped with the benchmark.
    spawn_options join_options;
    // A large mesh takes longer than join's default minute; the bench waits up to its own bound.
    join_options.argv = {"meshsim", "join", "-q", "--timeout", "300", "--dir", dir};
    join_options.program = meshsim;
    join_options.out = child_stream::nothing();
    double join_start = now_seconds();
    child_process join = spawn(join_options);
    while (!all_at_status1(mesh) && now_seconds() - t0 < 300 && stop_signal == 0)
        sleep_ms(50);
    r.status1_s = now_seconds() - t0;
    while (!all_at_status(mesh, true) && now_seconds() - join_start < 300 && stop_signal == 0)
        sleep_ms(50);
    if (all_at_status(mesh, true))
        r.status3_after_join_s = now_seconds() - join_start;
    int status = -1;
    bool passed_on = false;
    while (join) {
        status = join.wait_for(20);
        if (!join.timed_out())
            break;
        if (stop_signal != 0 && !passed_on) {
            kill(join.pid(), SIGTERM);  // our own child, still running: the wait timed out
            passed_on = true;
        }
    }
    r.joined_s = now_seconds() - t0;
    r.ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all_at_status1(mesh) &&
           r.status3_after_join_s >= 0;
    // Let every satellite send its reports, so the central node's programs have done real work.
    pause_ms(12000);
    if (stop_signal == 0)
        measure_memory(mesh, r);
    if (stop_signal == 0)
        measure_cpu(mesh, satellites, periods, r);
    r.settings_frames = settings_frames(mesh);
    if (stop_signal != 0)
        r.ok = false;
    return r;
}

void print_json(const std::vector<result> &results)
{
    std::printf("{\"period_s\":%d,\"sizes\":[", reporting_period_ms / 1000);
    for (size_t i = 0; i < results.size(); ++i) {
        const result &r = results[i];
        std::printf("%s{\"satellites\":%d,\"ok\":%s,\"up_s\":%.2f,\"status1_s\":%.2f,\"joined_s\":%.2f,"
                    "\"status3_after_join_s\":%.2f,\"settings_frames\":%ld,\"max_descriptors\":%d,"
                    "\"mesh_rss_kib_per_node\":%ld,\"all_pss_kib\":%ld,\"cpu_ms_per_satellite\":[",
                    i ? "," : "", r.satellites, r.ok ? "true" : "false", r.up_s, r.status1_s, r.joined_s,
                    r.status3_after_join_s, r.settings_frames, r.max_descriptors, r.mesh_per_node.rss,
                    r.all_per_node.pss * static_cast<long>(r.satellites + 1));
        for (size_t p = 0; p < r.cpu_ms_per_satellite.size(); ++p)
            std::printf("%s%.2f", p ? "," : "", r.cpu_ms_per_satellite[p]);
        std::printf("]}");
    }
    std::printf("]}\n");
}

}  // namespace

int main(int argc, char *argv[])
{
    command_args a(std::vector<std::string>(argv + 1, argv + argc), {"--periods"}, {"-h", "--help", "--json"});
    if (!a.ok()) {
        std::fprintf(stderr, "meshsim_bench: %s\n%s", a.error().c_str(), usage_text);
        return 2;
    }
    if (a.flag("-h") || a.flag("--help")) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    long periods = 1;
    if (a.has("--periods") && !a.number("--periods", 0, 20, periods)) {
        std::fprintf(stderr, "meshsim_bench: %s\n%s", a.error().c_str(), usage_text);
        return 2;
    }
    bool json = a.flag("--json");
    std::vector<int> sizes;
    for (const auto &word : a.positional()) {
        long n = 0;
        if (!parse_whole_number(word, 0, MAX_SATELLITES, n)) {
            std::fprintf(stderr, "meshsim_bench: %s is no number of satellites from 0 to %d\n%s",
                         word.c_str(), MAX_SATELLITES, usage_text);
            return 2;
        }
        sizes.push_back(static_cast<int>(n));
    }
    if (sizes.empty())
        sizes = {2, 8, 32};
    stop_on_signals();
    std::vector<result> results;
    for (int n : sizes) {
        results.push_back(run_size(n, static_cast<int>(periods), json));
        if (stop_signal != 0) {
            std::fprintf(stderr, "meshsim_bench: stopped by SIG%s; its meshes are down\n", sigabbrev_np(stop_signal));
            return 128 + stop_signal;
        }
    }
    bool ok = std::all_of(results.begin(), results.end(), [](const result &r) { return r.ok; });
    if (json) {
        print_json(results);
        return ok ? 0 : 1;
    }
    std::printf("\n%-8s %8s %14s %12s %22s %22s %18s\n", "nodes", "up (s)", "status 1 (s)", "joined (s)",
                "relay+reactor RSS/PSS", "node total RSS/PSS", "relay+reactor max");
    for (const auto &r : results)
        std::printf("1 + %-4d %8.1f %14.1f %12.1f %11.1f/%4.1f MiB %11.1f/%4.1f MiB %10.1f MiB RSS %s\n",
                    r.satellites, r.up_s, r.status1_s, r.joined_s, r.mesh_per_node.rss / 1024.0,
                    r.mesh_per_node.pss / 1024.0, r.all_per_node.rss / 1024.0, r.all_per_node.pss / 1024.0,
                    r.mesh_max.rss / 1024.0, r.ok ? "" : "(FAILED)");
    std::printf("\n%-8s %22s %16s %14s %22s\n", "nodes", "status 3 after join (s)", "settings frames",
                "mesh PSS (MiB)", "most descriptors");
    for (const auto &r : results) {
        char status3[16] = "not all";
        if (r.status3_after_join_s >= 0)
            std::snprintf(status3, sizeof status3, "%.1f", r.status3_after_join_s);
        std::printf("1 + %-4d %22s %16ld %14.1f %8d (%s)\n", r.satellites, status3, r.settings_frames,
                    r.all_per_node.pss * (r.satellites + 1) / 1024.0, r.max_descriptors,
                    r.max_descriptors_of.c_str());
    }
    std::printf("\nmean memory per process (RSS/PSS, MiB):\n");
    for (const auto &r : results) {
        std::printf("  1 + %-3d", r.satellites);
        for (const auto &[comm, m] : r.per_program)
            std::printf("  %s %.1f/%.1f", comm.c_str(), m.rss / 1024.0, m.pss / 1024.0);
        std::printf("\n");
    }
    std::printf("\ncentral node CPU per satellite per reporting period (ms):\n");
    for (const auto &r : results) {
        std::printf("  1 + %-3d", r.satellites);
        for (double ms : r.cpu_ms_per_satellite)
            std::printf(" %.1f", ms);
        std::printf("\n");
    }
    return ok ? 0 : 1;
}
