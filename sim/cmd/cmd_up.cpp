// meshsim up, down and the keeper.
#include "build_tree.h"
#include "commands.h"
#include "emulation.h"
#include "folder_lock.h"
#include "keeper.h"
#include "layout.h"
#include "lifecycle.h"
#include "node_env.h"
#include "redis_view.h"
#include "trace.h"
#include "watch.h"
#include "wifi_values.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr size_t SSID_MAX = 32, HOSTNAME_MAX = 63;

bool check_text(const char *what, const std::string &value, size_t max, std::string &error)
{
    if (value.size() > max) {
        error = std::string(what) + " holds at most " + std::to_string(max) + " bytes";
        return false;
    }
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) {
            error = std::string(what) + " must not hold control characters";
            return false;
        }
    }
    return true;
}

// --image DIR: the folder an installed node component was laid out in (cmake --install BUILD
// --component node with DESTDIR=DIR); its mesh programs run instead of the build tree's.
bool image_from(const command_args &a, std::string &image, std::string &error)
{
    std::string dir = a.value("--image");
    if (dir.empty())
        return true;
    std::error_code ec;
    image = fs::absolute(dir, ec).lexically_normal().string();
    while (image.size() > 1 && image.back() == '/')
        image.pop_back();
    for (const char *program : {"/usr/sbin/hivo_relay", "/usr/sbin/hivo_reactor", "/usr/bin/hivo_send"})
        if (ec || access((image + program).c_str(), X_OK) != 0) {
            error = "the image " + dir + " has no " + program + " (DESTDIR=" + dir +
                    " cmake --install BUILD --component node lays one out)";
            return false;
        }
    return true;
}

// --arch NODE=PROCESSOR,...: the nodes that run the programs of a cross build (under its
// emulator), each build tree checked before anything is laid out or started.
bool processors_from(const command_args &a, const std::map<int, std::string> &processors,
                     const build_tree &own, mesh_state &mesh, std::string &error)
{
    bool cross = false;
    for (const auto &[index, processor] : processors)
        cross = cross || processor != host_processor();
    if (cross && under_emulator()) {
        error = "--arch runs cross builds beside the build host's own meshsim; this one runs under an emulator";
        return false;
    }
    if (cross && a.has("--image")) {
        error = "--image gives every node the programs of one installed node; it does not go with --arch";
        return false;
    }
    if (cross && a.has("--preload")) {
        error = "--preload gives every node libraries of this build; it does not go with --arch";
        return false;
    }
    for (const auto &[index, processor] : processors) {
        if (processor == host_processor() || mesh.cross.count(processor))
            continue;
        build_tree tree = cross_build_tree(own, processor);
        std::string problem = cross_tree_problem(tree, processor);
        if (!problem.empty()) {
            error = node_name(index) + " cannot run " + processor + ": " + problem;
            return false;
        }
        mesh.cross[processor] = tree;
    }
    return true;
}

bool settings_from(const command_args &a, mesh_settings &s, std::string &error)
{
    s.ssid = a.value("--ssid", s.ssid);
    s.key = a.value("--key", s.key);
    s.cap_hostname = a.value("--hostname", s.cap_hostname);
    s.country = a.value("--country", s.country);
    if (s.ssid.empty()) {
        error = "the SSID must not be empty";
        return false;
    }
    if (!check_text("the SSID", s.ssid, SSID_MAX, error) ||
        !check_text("the host name", s.cap_hostname, HOSTNAME_MAX, error))
        return false;
    error = wpa2_key_problem(s.key);
    if (error.empty())
        error = country_problem(s.country);
    return error.empty();
}

// Empties the mesh folder of an earlier mesh; refuses a folder that meshsim did not make.
bool prepare_folder(const std::string &dir, std::string &error)
{
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        bool ours = fs::exists(dir + "/mesh.json", ec);
        bool empty = fs::is_empty(dir, ec);
        if (!ours && !empty) {
            error = dir + " holds files of something else; give another --dir";
            return false;
        }
        // Another checkout's mesh (and its logs) is not replaced.
        mesh_state earlier;
        std::string unreadable;
        if (ours && earlier.load(dir, unreadable) && !(error = foreign_build(earlier)).empty())
            return false;
        for (const auto &entry : fs::directory_iterator(dir, ec))
            fs::remove_all(entry.path(), ec);
    }
    fs::create_directories(dir + "/air", ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    // The trace file turns the air trace on; an older copy left by an earlier mesh goes.
    std::ofstream(dir + "/air/trace.jsonl", std::ios::trunc);
    fs::remove(dir + "/air/trace.jsonl" + std::string(trace_older_suffix), ec);
    return true;
}

struct settle_counts {
    size_t hyd = 0, relay = 0, ready = 0;
    bool operator!=(const settle_counts &o) const
    {
        return hyd != o.hyd || relay != o.relay || ready != o.ready;
    }
};

settle_counts count_settled(const mesh_state &mesh)
{
    settle_counts c;
    auto scan = scan_processes();
    for (const auto &n : mesh.nodes) {
        struct stat st;
        auto procs = processes_of(scan, n);
        if (procs.has("hyd") && stat(node_file(n, "/var/run/sonevent_socket_client_hyd").c_str(), &st) == 0)
            ++c.hyd;
        if (procs.has("hivo_relay"))
            ++c.relay;
        if (node_ready(n))
            ++c.ready;
    }
    return c;
}

bool start_central_services(const mesh_state &mesh, std::string &error)
{
    if (!start_redis(mesh, error))
        return false;
    if (!wait_for([&] { return redis_answers(mesh.redis_port); }, 10)) {
        error = "the central node's Redis server does not answer on port " +
                std::to_string(mesh.redis_port) + " (see " + mesh.central().root +
                "/var/log/redis-server.out)";
        return false;
    }
    return start_info_service(mesh, error);
}

// Stops every process of the mesh in `dir` when up fails before all of them run, however it
// leaves (an error or an exception); kept once they all run.
class start_guard {
public:
    explicit start_guard(std::string dir) : dir_(std::move(dir)) {}
    start_guard(const start_guard &) = delete;
    start_guard &operator=(const start_guard &) = delete;
    ~start_guard()
    {
        if (!kept_)
            stop_mesh(dir_);
    }
    void keep() { kept_ = true; }

private:
    std::string dir_;
    bool kept_ = false;
};

// An up interrupted while its nodes settle stops everything it started, and says what it did.
int stop_interrupted(const mesh_state &mesh, double begin)
{
    size_t started = mesh_processes(mesh).size() + (redis_pid(mesh.dir) ? 1 : 0);
    stop_mesh(mesh.dir);
    bool left = mesh_running(mesh.dir);
    char line[512];
    std::snprintf(line, sizeof line,
                  "meshsim up: interrupted after %.1f s; %s the %zu process%s it had started in %s "
                  "(hyd, relays, reactors, keeper, Redis, wifi_infod)%s\n",
                  now_seconds() - begin, left ? "could not stop all of" : "stopped", started,
                  started == 1 ? "" : "es", mesh.dir.c_str(),
                  left ? "; meshsim down stops the rest" : "; the node folders stay for a look at their logs");
    std::fputs(line, stderr);
    return 1;
}

// --preload and --node-env (their values checked by the command table).
void additions_from(const command_args &a, mesh_state &mesh)
{
    mesh.preload = a.value("--preload");
    if (a.has("--node-env"))
        mesh.node_env = {a.value("--node-env")};
}

}  // namespace

int up_command(command_call &c)
{
    long satellites = c.number("--satellites", 2);
    mesh_settings settings;
    std::string error;
    std::map<int, std::string> processors;
    if (!settings_from(c.args, settings, error) ||
        (c.args.has("--arch") && !parse_node_processors(c.args.value("--arch"), satellites, processors, error))) {
        std::fprintf(stderr, "meshsim up: %s\n", error.c_str());
        return 2;
    }
    std::string dir = mesh_dir_of(c.args);
    if (dir.size() > MAX_MESH_DIR)
        return fail("the mesh folder " + dir + " is too long for the nodes' sockets (at most " +
                    std::to_string(MAX_MESH_DIR) + " characters)");
    // Held until the mesh has settled (or up has failed): a second up on this folder is refused
    // before it looks at anything in it.
    folder_lock lock(dir);
    if (!lock.held())
        return fail(lock.error());
    if (mesh_running(dir))
        return fail(running_mesh_refusal(dir));

    mesh_state mesh;
    if (!image_from(c.args, mesh.image, error))
        return fail(error);
    build_tree tree = locate_build_tree();
    std::string missing = missing_programs(tree, mesh.image);
    if (!missing.empty())
        return fail("the build in " + tree.bin + " lacks " + missing +
                    " (cmake --build build --target meshsim builds them; an installed meshsim runs "
                    "the node programs of an image: --image IMAGE)");
    if (!processors_from(c.args, processors, tree, mesh, error))
        return fail(error);
    if (!prepare_folder(dir, error))
        return fail(error);

    mesh.dir = dir;
    mesh.bin = tree.bin;
    mesh.lib = tree.lib;
    additions_from(c.args, mesh);
    mesh.redis_port = free_loopback_port();
    mesh.started = now_seconds();
    for (int i = 0; i <= satellites; ++i) {
        mesh_node n{plan_node(i), dir + "/" + node_name(i)};
        if (n.plan.central)
            n.plan.hostname = settings.cap_hostname;
        if (auto it = processors.find(i); it != processors.end())
            n.plan.processor = it->second;
        mesh.nodes.push_back(n);
    }
    if (mesh.redis_port == 0)
        return fail("no free loopback port for the central node's Redis server");
    if (!mesh.save(error))
        return fail(error);

    c.print("Laying out %ld node%s in %s\n", satellites + 1, satellites ? "s" : "", dir.c_str());
    for (const auto &n : mesh.nodes) {
        if (!lay_out_node(mesh, n, settings, error))
            return fail(error);
        c.say(n.plan.name + ": " + (n.plan.central ? "central node" : "new node") + ", mesh MAC " +
              n.plan.mesh_mac + ", serial " + n.plan.serial + ", " + n.plan.ip +
              (mesh.emulated(n) ? ", " + n.plan.processor + " (" + mesh.tree_of(n).bin + ", " +
                                      find_processor(n.plan.processor)->emulator + ")"
                                : std::string()));
    }

    if (interrupting_signal()) {
        std::fprintf(stderr, "meshsim up: interrupted while laying out %s; nothing was started there\n", dir.c_str());
        return 1;
    }
    c.print("Starting the nodes side by side\n");
    start_guard started(dir);
    if (!start_central_services(mesh, error))
        return fail(error);
    c.say("cap: Redis on 127.0.0.1:" + std::to_string(mesh.redis_port) + ", wifi_infod");
    for (const auto &n : mesh.nodes)
        if (!start_mesh_programs(mesh, n, error))
            return fail(error);
    if (!start_keeper(mesh, error))
        return fail(error);
    // Once all of it runs, a mesh that does not settle stays for a look (meshsim down stops it).
    started.keep();
    c.say("every relay waits for its hyd, then lets the SON layer settle for 10 s");

    size_t total = mesh.nodes.size();
    settle_counts shown{};
    bool first = true;
    double begin = now_seconds();
    bool settled = wait_for(
        [&] {
            settle_counts counts = count_settled(mesh);
            if (!c.quiet && (first || counts != shown)) {
                char line[160];
                std::snprintf(line, sizeof line,
                              "[%5.1fs] hyd ready %zu/%zu, relays running %zu/%zu, reactors connected %zu/%zu",
                              now_seconds() - begin, counts.hyd, total, counts.relay, total, counts.ready, total);
                say(line);
                shown = counts;
                first = false;
            }
            return counts.ready == total;
        },
        45.0 + static_cast<double>(total));
    if (!settled && interrupting_signal())
        return stop_interrupted(mesh, begin);
    if (!settled) {
        std::string late;
        for (const auto &n : mesh.nodes)
            if (!node_ready(n))
                late += " " + n.plan.name;
        return fail("nodes not settled:" + late + " (their logs: " + dir + "/NODE/var/log/; meshsim down --dir " +
                    shown_command({"x", dir}).substr(2) + " stops the rest)");
    }
    char line[96];
    std::snprintf(line, sizeof line, "all %zu nodes up in %.1f s", total, now_seconds() - mesh.started);
    c.say(line);
    c.print("Next: %s join%s\n", runnable_meshsim().c_str(),
            c.args.has("--dir") ? (" --dir " + shown_command({"x", dir}).substr(2)).c_str() : "");
    return 0;
}

int down_command(command_call &c)
{
    std::string dir = mesh_dir_of(c.args);
    if (c.args.flag("--clean")) {
        mesh_state earlier;
        std::string error;
        if (earlier.load(dir, error) && !(error = foreign_build(earlier)).empty())
            return fail(error);
    }
    size_t before = 0;
    for (const auto &p : scan_processes())
        if ((p.keeper_of == dir && p.comm == "meshsim") || p.node_root.rfind(dir + "/", 0) == 0)
            ++before;
    if (redis_pid(dir))
        ++before;
    int killed = stop_mesh(dir);
    if (mesh_running(dir))
        return fail("processes of the mesh in " + dir + " are still running");
    c.print("Stopped %zu process%s of the mesh in %s%s\n", before, before == 1 ? "" : "es",
            dir.c_str(),
            killed ? (" (" + std::to_string(killed) + " did not stop in time and were killed)").c_str() : "");
    if (c.args.flag("--clean")) {
        std::error_code ec;
        if (fs::exists(dir + "/mesh.json", ec))
            fs::remove_all(dir, ec);
        else if (fs::is_directory(dir, ec) && !fs::is_empty(dir, ec))
            c.print("Kept %s: it holds no mesh.json, so its files are not a mesh's\n", dir.c_str());
        if (ec)
            return fail("cannot remove " + dir + ": " + ec.message());
    }
    return 0;
}

int keeper_command(command_call &c)
{
    return run_keeper(mesh_dir_of(c.args));
}
