// meshsim_bench: how long a simulated mesh takes from "meshsim up" to every satellite at
// status 1 in the central node's store, and how much memory the mesh programs of one node take.
//
//   build/bin/meshsim_bench [SATELLITES...]      (default: 2 8 32)
//
// For each size: meshsim up (nodes start side by side; the relays' 10-second settle included),
// meshsim join, the store polled every 50 ms for the moment each satellite reaches status 1,
// then, once the satellites report, the resident (RSS) and proportional (PSS) memory of each
// node's processes; then meshsim down. The mesh folder is /tmp/msbench-N.
#include "lifecycle.h"
#include "mesh_state.h"
#include "node_env.h"
#include "process.h"
#include "store_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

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

std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    return env;
}

struct memory {
    long rss = 0, pss = 0;
};

struct result {
    int satellites = 0;
    double up_s = 0, status1_s = 0, joined_s = 0;
    std::map<std::string, memory> per_program;  // mean per node that runs it
    memory mesh_per_node, all_per_node, mesh_max;
    bool ok = false;
};

bool all_at_status1(const mesh_state &mesh)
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
        if (r == nullptr || r->status == 0)
            return false;
    }
    return true;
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

result run_size(int satellites)
{
    result r;
    r.satellites = satellites;
    std::string dir = "/tmp/msbench-" + std::to_string(satellites);
    std::string meshsim = meshsim_path();
    auto env = environment();
    run_program({meshsim, "down", "-q", "--clean", "--dir", dir}, env, 60000);

    double t0 = now_seconds();
    run_result up = run_program({meshsim, "up", "-q", "--satellites", std::to_string(satellites), "--dir", dir},
                                env, 300000, false);
    r.up_s = now_seconds() - t0;
    mesh_state mesh;
    std::string error;
    if (up.status != 0 || !mesh.load(dir, error)) {
        std::fprintf(stderr, "meshsim up failed for %d satellites\n", satellites);
        run_program({meshsim, "down", "-q", "--dir", dir}, env, 60000);
        return r;
    }
    spawn_options join_options;
    join_options.argv = {"meshsim", "join", "-q", "--dir", dir};
    join_options.program = meshsim;
    child_process join = spawn(join_options);
    while (!all_at_status1(mesh) && now_seconds() - t0 < 300)
        sleep_ms(50);
    r.status1_s = now_seconds() - t0;
    int status = join.wait();
    r.joined_s = now_seconds() - t0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && all_at_status1(mesh);
    // Let every satellite send its reports, so the central node's programs have done real work.
    sleep_ms(12000);
    measure_memory(mesh, r);
    run_program({meshsim, "down", "-q", "--clean", "--dir", dir}, env, 60000);
    return r;
}

}  // namespace

int main(int argc, char *argv[])
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {2, 8, 32};
    std::vector<result> results;
    for (int n : sizes) {
        std::printf("1 + %d nodes ...\n", n);
        std::fflush(stdout);
        results.push_back(run_size(n));
    }
    std::printf("\n%-8s %8s %14s %12s %22s %22s %18s\n", "nodes", "up (s)", "status 1 (s)", "joined (s)",
                "relay+reactor RSS/PSS", "node total RSS/PSS", "relay+reactor max");
    for (const auto &r : results)
        std::printf("1 + %-4d %8.1f %14.1f %12.1f %11.1f/%4.1f MiB %11.1f/%4.1f MiB %10.1f MiB RSS %s\n",
                    r.satellites, r.up_s, r.status1_s, r.joined_s, r.mesh_per_node.rss / 1024.0,
                    r.mesh_per_node.pss / 1024.0, r.all_per_node.rss / 1024.0, r.all_per_node.pss / 1024.0,
                    r.mesh_max.rss / 1024.0, r.ok ? "" : "(FAILED)");
    std::printf("\nmean memory per process (RSS/PSS, MiB):\n");
    for (const auto &r : results) {
        std::printf("  1 + %-3d", r.satellites);
        for (const auto &[comm, m] : r.per_program)
            std::printf("  %s %.1f/%.1f", comm.c_str(), m.rss / 1024.0, m.pss / 1024.0);
        std::printf("\n");
    }
    bool ok = std::all_of(results.begin(), results.end(), [](const result &r) { return r.ok; });
    return ok ? 0 : 1;
}
