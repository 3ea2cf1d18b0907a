#include "node_env.h"

#include "board_facts.h"
#include "emulation.h"

#include "files.h"
#include "node_layout.h"
#include "proc_table.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

std::vector<std::string> node_environment(const mesh_state &mesh, const mesh_node &node)
{
    std::vector<std::string> extra = {
        "SON_MAC=" + node.plan.mesh_mac,
        "SON_AIR=" + mesh.air(),
        "ROLE_SWITCH_APPLY=1",
        "IMAGE_FETCH_SOURCE=" + mesh.central().root + "/var/www/firmware",
        "MESHSIM_NODE=" + node.plan.name,
    };
    build_tree tree = mesh.tree_of(node);
    // An installed node's programs have no RUNPATH to the substitute libraries.
    if (!mesh.image.empty() && !mesh.emulated(node))
        extra.push_back("LD_LIBRARY_PATH=" + tree.lib);
    extra.insert(extra.end(), mesh.node_env.begin(), mesh.node_env.end());
    // The extra preload is of this build's processor: up takes none with nodes of another.
    std::vector<std::string> env = node_environment(node.root, tree.lib, extra, mesh.emulated(node) ? "" : mesh.preload);
    // The programs of another processor are run by its emulator, which hands the log capture
    // of that processor to them alone (the host's programs on the node get none, as under
    // scripts/cross); this meshsim runs natively, so the common environment preloads it.
    if (mesh.emulated(node))
        for (auto &kv : env)
            if (kv.rfind("LD_PRELOAD=", 0) == 0)
                kv = "QEMU_SET_ENV=" + kv;
    return env;
}

namespace {

std::vector<std::string> resolved(const mesh_node &node, std::vector<std::string> argv)
{
    if (!argv.empty() && !argv[0].empty())
        argv[0] = argv[0][0] == '/' ? node.root + argv[0] : node.root + "/bin/" + argv[0];
    return argv;
}

}  // namespace

run_result run_on_node(const mesh_state &mesh, const mesh_node &node,
                       const std::vector<std::string> &argv, int timeout_ms, bool quiet)
{
    // Under an emulator every program start of a node costs many times what it costs natively.
    static const int factor = under_emulator() ? 4 : 1;
    return run_program(resolved(node, argv), node_environment(mesh, node), timeout_ms * factor, quiet);
}

pid_t start_on_node(const mesh_state &mesh, const mesh_node &node,
                    const std::vector<std::string> &argv, std::string &error)
{
    std::vector<std::string> full = resolved(node, argv);
    if (full.empty())
        return -1;
    std::string name = fs::path(full[0]).filename().string();
    std::string log = node.root + "/var/log/" + name + ".out";
    // A program of the node's PATH shows its plain name, as when the node's shell starts it.
    std::vector<std::string> shown = argv;
    if (argv[0].find('/') != std::string::npos)
        shown[0] = full[0];
    return start_daemon(full[0], shown, node_environment(mesh, node), log, error);
}

std::string node_uci_get(const mesh_state &mesh, const mesh_node &node, const std::string &key)
{
    run_result r = run_on_node(mesh, node, {"uci", "-q", "get", key});
    if (r.status != 0)
        return {};
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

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
    for (const auto &p : scan)
        if (p.node_root == normal_root(node.root))
            out.all.push_back(p);
    return out;
}

std::string node_file(const mesh_node &node, const std::string &path) { return node.root + path; }

bool read_node_file(const mesh_node &node, const std::string &path, std::string &text)
{
    return read_file(node_file(node, path), text);
}

bool write_node_file(const mesh_node &node, const std::string &path, const std::string &text,
                     unsigned mode)
{
    std::string full = node_file(node, path);
    std::error_code ec;
    fs::create_directories(fs::path(full).parent_path(), ec);
    return write_file_atomic(full, text, mode, file_mode::set);
}

pid_t node_pid_file(const mesh_node &node, const std::string &path)
{
    std::string text;
    if (!read_node_file(node, path, text))
        return 0;
    long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

std::string node_board_fact(const mesh_node &node, const std::string &key)
{
    std::string facts;
    read_node_file(node, board_facts_path, facts);
    return board_fact(facts, key).value_or("");
}

bool set_node_board_fact(const mesh_node &node, const std::string &key, const std::string &value)
{
    std::string facts;
    read_node_file(node, board_facts_path, facts);
    return write_node_file(node, board_facts_path, with_board_fact(facts, key, value));
}
