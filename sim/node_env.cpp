/*
 * Lets host programs act as if they ran on a simulated node, whose file system is a folder on the
 * host. Commands are resolved to paths under the node's root and started with an environment built
 * from mesh and node; its NODE_ROOT is also what processes_of later matches to find the node's
 * processes. The file helpers put the same root before a node path.
 */
#include "node_env.h"

#include "emulation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A sanitizer options variable of meshsim's own environment, with `needed` added.
std::string sanitizer_options(const char *name, const std::string &needed)
{
    const char *own = std::getenv(name);
    std::string value = own ? own : "";
    // Only the name before "=" is looked for, so a value the user has set for that option wins.
    // Otherwise the option is appended: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    if (!needed.empty() && value.find(needed.substr(0, needed.find('='))) == std::string::npos)
        value = value.empty() ? needed : value + ":" + needed;
    return std::string(name) + "=" + value;
}

}  // namespace

// The programs get exactly this list and inherit nothing else, so a variable they need must be
// added here. The node's own bin comes first in PATH, ahead of the host's programs of the same
// name.
std::vector<std::string> node_environment(const mesh_state &mesh, const mesh_node &node)
{
    auto [preload, libraries] = preload_variable(mesh.lib + "/libnodelog.so");
    std::vector<std::string> env = {
        "NODE_ROOT=" + node.root,
        "PATH=" + node.root + "/bin:/usr/local/bin:/usr/bin:/bin",
        preload + "=" + libraries,
        "SON_MAC=" + node.plan.mesh_mac,
        "SON_AIR=" + mesh.air(),
        "ROLE_SWITCH_APPLY=1",
        "IMAGE_FETCH_SOURCE=" + mesh.central().root + "/var/www/firmware",
        "MESHSIM_NODE=" + node.plan.name,
        "LANG=C",
        "TZ=UTC",
        // The system-log capture is preloaded ahead of the sanitizer runtime of a sanitizer build.
        sanitizer_options("ASAN_OPTIONS", "verify_asan_link_order=0"),
        sanitizer_options("UBSAN_OPTIONS", ""),
    };
    if (const char *home = std::getenv("HOME"))
        env.push_back(std::string("HOME=") + home);
    return env;
}

namespace {

std::vector<std::string> resolved(const mesh_node &node, std::vector<std::string> argv)
{
    // With the root /m/sat1, "uci" becomes /m/sat1/bin/uci and "/usr/sbin/x" becomes
    // /m/sat1/usr/sbin/x. run_program and start_daemon want an absolute program path, so the
    // lookup happens here and not through PATH.
    if (!argv.empty() && !argv[0].empty())
        argv[0] = argv[0][0] == '/' ? node.root + argv[0] : node.root + "/bin/" + argv[0];
    return argv;
}

}  // namespace

run_result run_on_node(const mesh_state &mesh, const mesh_node &node,
                       const std::vector<std::string> &argv, int timeout_ms, bool quiet)
{
    return run_program(resolved(node, argv), node_environment(mesh, node), timeout_ms, quiet);
}

pid_t start_on_node(const mesh_state &mesh, const mesh_node &node,
                    const std::vector<std::string> &argv, std::string &error)
{
    std::vector<std::string> full = resolved(node, argv);
    // Must come before full[0] and argv[0] are used below.
    if (full.empty())
        return -1;
    std::string name = fs::path(full[0]).filename().string();
    std::string log = node.root + "/var/log/" + name + ".out";
    // A program of the node's PATH shows its plain name, as when the node's shell starts it.
    std::vector<std::string> shown = argv;
    // A command given with a slash shows its full host path, node root included.
    if (argv[0].find('/') != std::string::npos)
        shown[0] = full[0];
    return start_daemon(full[0], shown, node_environment(mesh, node), log, error);
}

// An unset key, a failed run and an empty value all give an empty string. The newlines that end
// the output are removed.
std::string node_uci_get(const mesh_state &mesh, const mesh_node &node, const std::string &key)
{
    run_result r = run_on_node(mesh, node, {"uci", "-q", "get", key});
    if (r.status != 0)
        return {};
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

// The first match in scan order; the pointer leads into `all` and is valid only while this object
// lives unchanged.
const process_info *node_processes::named(const std::string &comm) const
{
    for (const auto &p : all)
        if (p.comm == comm)
            return &p;
    return nullptr;
}

node_processes processes_of(const std::vector<process_info> &scan, const mesh_node &node)
{
    node_processes out;
    // Roots are compared as plain text, so node.root must be spelled as it was when the process
    // was started. Matches are copied, and `scan` may go away afterwards.
    for (const auto &p : scan)
        if (p.node_root == node.root)
            out.all.push_back(p);
    return out;
}

std::string node_file(const mesh_node &node, const std::string &path) { return node.root + path; }

// `text` is left alone when the file cannot be opened; an empty file gives true and an empty text.
bool read_node_file(const mesh_node &node, const std::string &path, std::string &text)
{
    std::ifstream in(node_file(node, path), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

bool write_node_file(const mesh_node &node, const std::string &path, const std::string &text,
                     unsigned mode)
{
    std::string full = node_file(node, path);
    std::error_code ec;
    // An error here is not reported by itself: without the folder, the stream below cannot open
    // and its flush fails.
    fs::create_directories(fs::path(full).parent_path(), ec);
    std::string tmp = full + ".meshsim-tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    // Mode first, rename second, so the file has its permissions by the time it appears under its
    // own name.
    chmod(tmp.c_str(), mode);
    return std::rename(tmp.c_str(), full.c_str()) == 0;
}

pid_t node_pid_file(const mesh_node &node, const std::string &path)
{
    std::string text;
    if (!read_node_file(node, path, text))
        return 0;
    // strtol stops at the first non-digit, so "123\n" gives 123, and text without a number gives
    // 0. Callers must take 0 as no pid and not pass it to kill(), where it means the caller's own
    // process group.
    long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}
