// meshsim soak: a mesh kept busy and hurt at random times from a seed, with every invariant
// checked while it runs and at the end.
#include "command_table.h"
#include "commands.h"
#include "meshsim_commands.h"
#include "lifecycle.h"
#include "build_tree.h"
#include "folder_lock.h"
#include "full_disk.h"
#include "soak_check.h"
#include "soak_faults.h"
#include "soak_report.h"
#include "soak_work.h"
#include "watch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double SETTLE_S = 60;  // for the last reports to bring store, cache and settings in line

int usage(const std::string &why)
{
    std::fprintf(stderr, "meshsim soak: %s\n%s", why.c_str(), usage_hint("soak").c_str());
    return 2;
}

bool parse_minutes(const std::string &text, double &out)
{
    char *end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0' && out >= 0.5 && out <= 24 * 60;
}

bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// Cores of crashing daemons land in their working folder, the mesh folder: they are allowed
// (as far as the host allows) so that the end can find them.
void allow_cores()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) != 0)
        return;
    rlim_t wanted = 256UL << 20;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
    setrlimit(RLIMIT_CORE, &limit);
}

// Under AddressSanitizer a freed block stays resident in the quarantine (256 MiB by default)
// until the quarantine is full, so a daemon's resident memory would grow for the whole run and
// the bands would measure the quarantine. A small quarantine fills within the first minute
// and still catches the use of a block freed shortly before. The nodes take meshsim's options.
void bound_sanitizer_quarantine()
{
    const char *given = std::getenv("ASAN_OPTIONS");
    std::string options = given ? given : "";
    if (options.find("quarantine_size_mb") != std::string::npos)
        return;
    options += std::string(options.empty() ? "" : ":") + "quarantine_size_mb=4";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// Every process of the mesh in `dir`, after its end: none should be left.
std::string leftovers(const std::string &dir)
{
    std::string found;
    for (const auto &p : scan_processes())
        if (p.keeper_of == dir || p.node_root.rfind(dir + "/", 0) == 0)
            found += " " + p.comm + " (pid " + std::to_string(p.pid) + ")";
    if (pid_t r = redis_pid(dir))
        found += " redis-server (pid " + std::to_string(r) + ")";
    return found;
}

// The work and the sampler run on threads of their own. A failure of one of them (an
// exception) ends the work and is reported, so that the mesh is still stopped in order.
struct run_threads {
    std::atomic<bool> stop_work{false}, stop_sampler{false};
    std::thread work, sampler;
    std::mutex lock;
    std::string failure;

    template <typename Body>
    std::thread start(const char *what, Body body)
    {
        return std::thread([this, what, body] {
            try {
                body();
            } catch (const std::exception &e) {
                std::lock_guard<std::mutex> hold(lock);
                failure += std::string(failure.empty() ? "" : "; ") + what + ": " + e.what();
                stop_work = true;
            }
        });
    }
    ~run_threads()
    {
        stop_work = stop_sampler = true;
        if (work.joinable())
            work.join();
        if (sampler.joinable())
            sampler.join();
    }
};

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

// ", a new reactor after 18.2 s, the first order answered" for an idle fault, else nothing.
std::string new_reactor(const injected_fault &f)
{
    if (f.reactor_back <= 0)
        return {};
    return ", a new reactor after " + seconds(f.reactor_back - f.at) + ", the first order answered";
}

}  // namespace

int soak_command(command_call &c)
{
    command_args &a = c.args;
    soak_options o;
    long satellites = 4, seed = 1;
    if (!a.number("--satellites", 1, MAX_SATELLITES, satellites) || !a.number("--seed", 0, std::numeric_limits<long>::max(), seed))
        return usage(a.error());
    if (!a.positional().empty())
        return usage("unexpected argument " + a.positional()[0]);
    o.satellites = static_cast<int>(satellites);
    o.seed = static_cast<uint64_t>(seed);
    if (a.has("--minutes") && !parse_minutes(a.value("--minutes"), o.minutes))
        return usage("--minutes takes a number of minutes from 0.5 to 1440");
    std::string error;
    if (a.has("--faults") && !parse_fault_list(a.value("--faults"), o.faults, error))
        return usage(error);
    if (a.has("--plant")) {
        o.plant = a.value("--plant");
        if (!known_planted_fault(o.plant))
            return usage("no planted fault " + o.plant + " (reactor-fd-leak, lost-result, blind-watchdog)");
    }
    std::string dir = mesh_dir_of(a, "soak");
    if (a.has("--report"))
        o.report = fs::absolute(a.value("--report")).string();
    o.svg = a.has("--svg") ? fs::absolute(a.value("--svg")).string() : dir + "/soak.svg";

    // A folder where a mesh runs (or is being laid out) is left as it is.
    std::string refusal = own_mesh_refusal(dir);
    if (!refusal.empty())
        return fail(refusal);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || chdir(dir.c_str()) != 0)
        return fail("cannot use " + dir + " as the mesh folder");
    allow_cores();
    bound_sanitizer_quarantine();

    // A full flash needs a small file system under each node, in a mount namespace of the
    // soak's own that every process of the mesh shares.
    auto without_full = [&](const std::string &why) {
        c.tell("Full flash faults skipped: " + why);
        o.faults.erase(std::remove(o.faults.begin(), o.faults.end(), fault_kind::full), o.faults.end());
    };
    bool small_flash = std::find(o.faults.begin(), o.faults.end(), fault_kind::full) != o.faults.end();
    if (small_flash) {
        std::string why = own_mount_namespace();
        if (!why.empty()) {
            without_full("no mount namespace of the soak's own: " + why);
            small_flash = false;
        }
    }
    auto stop_all = [&](const mesh_state *m) {
        stop_mesh(dir);
        std::string back;
        for (size_t i = 0; m != nullptr && i < m->nodes.size(); ++i)
            if (!back_from_small_flash(m->nodes[i], back))
                c.tell("The files of " + m->nodes[i].plan.name + " stay on its flash, which ends with the soak: " + back);
    };

    soak_result result;
    result.options = o;
    result.dir = dir;
    result.started = now_seconds();
    c.tell("Soak: 1 + " + std::to_string(o.satellites) + " nodes in " + dir + ", seed " +
                std::to_string(o.seed) + "; bringing the mesh up and joining it");
    std::vector<std::string> where = {"--dir", dir, "-q"};
    std::vector<std::string> up = {"--satellites", std::to_string(o.satellites), "--dir", dir, "-q"};
    if (!o.plant.empty()) {
        // A test build's fault library, preloaded into every program of every node.
        std::string library = locate_build_tree().lib + "/faults/libplanted_faults.so";
        if (access(library.c_str(), R_OK) != 0)
            return fail("no " + library + " to plant " + o.plant + " with (cmake --build BUILD --target planted_faults)");
        c.tell("Planting " + o.plant + " (" + library + ")");
        up.insert(up.end(), {"--preload", library, "--node-env", "PLANTED_FAULT=" + o.plant});
    }
    if (cmd_up(up) != 0 || cmd_join(where) != 0) {
        // An up that lost the folder to another one leaves that one's mesh alone.
        if (!folder_locked(dir))
            stop_mesh(dir);
        return fail("the mesh did not come up (logs in " + dir + ")");
    }
    mesh_state mesh;
    if (!mesh.load(dir, error)) {
        stop_mesh(dir);
        return fail(error);
    }
    std::string missing;
    if (!wait_for([&] { return (missing = mesh_missing(mesh)).empty(); }, 120)) {
        stop_all(&mesh);
        return fail("the joined mesh is not whole: " + missing);
    }
    if (small_flash) {
        c.tell("Each node reboots onto a flash of its own (" + std::to_string(SMALL_FLASH_BYTES >> 20) + " MiB)");
        for (const auto &n : mesh.nodes)
            if (!move_to_small_flash(mesh, n, SMALL_FLASH_BYTES, error)) {
                without_full(n.plan.name + ": " + error);
                break;
            }
        result.options = o;
        if (!wait_for([&] { return (missing = mesh_missing(mesh)).empty(); }, 120)) {
            stop_all(&mesh);
            return fail("the mesh is not whole on its flash: " + missing);
        }
    }

    soak_work work(mesh, work_seed(o.seed));
    soak_sampler sampler(mesh);
    auto plan = plan_faults(o);
    {
        run_threads threads;
        result.work_started = now_seconds();
        double end = result.work_started + o.minutes * 60;
        c.tell("Work and faults for " + seconds(o.minutes * 60) + " (" + std::to_string(plan.size()) +
                    " faults planned; recovery bound " + seconds(RECOVERY_BOUND_S) + ")");
        threads.sampler = threads.start("the sampler", [&] { sampler.run(threads.stop_sampler); });
        threads.work = threads.start("the work", [&] { work.run(threads.stop_work); });
        for (const auto &f : plan) {
            if ((!f.cover && now_seconds() + f.gap_s >= end) || interrupting_signal() || threads.stop_work)
                break;
            wait_for([] { return false; }, f.gap_s);
            if (interrupting_signal())
                break;
            injected_fault done = inject_fault(mesh, f, work);
            for (const auto &b : done.flash_broken)
                result.breaches.push_back({done.ended, "flash", b});
            if (!done.broken.empty())
                result.breaches.push_back({done.ended, "recovery",
                                           std::string(fault_name(f.kind)) + " " + done.target + ": " + done.broken});
            if (!done.skipped && !await_recovery(mesh, done, RECOVERY_BOUND_S))
                break;
            if (!done.skipped && done.recovered == 0)
                result.breaches.push_back({done.ended, "recovery",
                                           std::string(fault_name(f.kind)) + " " + done.target + ": not whole " +
                                               seconds(RECOVERY_BOUND_S) + " after it: " + done.missing});
            c.tell("  [" + seconds(done.at - result.work_started) + "] " + fault_name(f.kind) + " " +
                        done.target +
                        (done.skipped           ? ": nothing to hit"
                         : !done.broken.empty() ? ": NOT recovered: " + done.broken
                         : done.recovered       ? new_reactor(done) + ": whole again after " +
                                                      seconds(done.recovered - done.ended)
                                                : ": NOT whole: " + done.missing));
            result.faults.push_back(done);
        }
        wait_for([&] { return threads.stop_work.load(); }, end - now_seconds());
        threads.stop_work = true;
        threads.work.join();
        result.work_ended = now_seconds();
        if (!interrupting_signal()) {
            c.tell("Checking: the last reports, the settings, the names, what each request ran");
            injected_fault last;
            last.ended = now_seconds();
            await_recovery(mesh, last, RECOVERY_BOUND_S);
            if (last.recovered == 0 && !interrupting_signal())
                result.breaches.push_back({last.ended, "recovery", "not whole at the end: " + last.missing});
            check_agreement(mesh, work, SETTLE_S, result.breaches);
            check_runs(mesh, work.requests(), result.faults, RECOVERY_BOUND_S, result.breaches);
        }
        threads.stop_sampler = true;
        threads.sampler.join();
        if (!threads.failure.empty())
            result.breaches.push_back({now_seconds(), "run", "the run itself failed: " + threads.failure});
    }
    auto sampled = sampler.breaches();
    result.breaches.insert(result.breaches.end(), sampled.begin(), sampled.end());
    result.samples = sampler.samples();
    result.bands = daemon_bands(result.samples, result.work_started, result.breaches);
    result.counts = work.counts();
    result.requests = work.requests();
    result.nodes = soak_nodes(mesh);

    stop_all(&mesh);
    check_logs(mesh, result.breaches);
    std::string left = leftovers(dir);
    if (!left.empty())
        result.breaches.push_back({now_seconds(), "leftovers", "still running after the end:" + left});
    result.ended = now_seconds();
    std::stable_sort(result.breaches.begin(), result.breaches.end(),
                     [](const soak_breach &x, const soak_breach &y) { return x.at < y.at; });

    if (interrupting_signal())
        return 1;
    std::fputs(("\n" + render_soak_table(result)).c_str(), stdout);
    std::fflush(stdout);
    if (!o.report.empty() && !write_file(o.report, render_soak_json(result)))
        return fail("cannot write " + o.report);
    if (!write_file(o.svg, render_soak_svg(result)))
        return fail("cannot write " + o.svg);
    c.print("\nReport: %s%s\n", o.report.empty() ? "" : (o.report + ", ").c_str(), o.svg.c_str());
    return result.held() ? 0 : 1;
}
