/*
 * Runs meshsim on a temporary folder for a test and reads back the state of the mesh: store, Redis
 * hashes, journals, logs and processes. Three launchers add the folder and a filtered environment
 * to each command. A successful up must come before node, the store readers and redis_hash,
 * because it loads the mesh_ they use; join and commands run directly do not load it again. The
 * destructor stops the mesh and then removes its folder.
 */
#include "mesh_fixture.h"

#include "lifecycle.h"
#include "mesh_ops.h"
#include "node_env.h"
#include "redis_view.h"
#include "testsupport.h"
#include "watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <fcntl.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// meshsim's environment: the test's own, without the preloaded log capture (meshsim gives its
// nodes their own environment; under an emulator the preload is handed on in QEMU_SET_ENV).
std::vector<std::string> meshsim_environment()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string var = *e;
        bool dropped = false;
        // The '=' belongs to each name, so a longer variable that merely begins alike is kept;
        // rfind from position 0 tests the start of the string only.
        for (const char *name : {"LD_PRELOAD=", "QEMU_SET_ENV=", "MESHSIM_DIR=", "MESHSIM_KEEPER="})
            dropped = dropped || var.rfind(name, 0) == 0;
        if (!dropped)
            env.push_back(var);
    }
    return env;
}

}  // namespace

bool eventually(const std::function<bool()> &cond, double seconds)
{
    // When scaled_ms(1000) is 3000, a wait of 2 seconds becomes 6.
    return wait_for(cond, seconds * ts::scaled_ms(1000) / 1000.0);
}

test_mesh::test_mesh() : dir_(ts::make_temp_folder("mesh")) {}

test_mesh::~test_mesh()
{
    meshsim({"down", "-q"}, 60000);
    // Whatever down left (it should leave nothing; the test checks that) is ended here.
    stop_mesh(dir_, 1000);
    // A non-empty HIVO_KEEP_NODES leaves the folder for inspection; the processes are stopped
    // either way.
    const char *keep = std::getenv("HIVO_KEEP_NODES");
    if (keep == nullptr || *keep == '\0') {
        // With an error code remove_all reports a failed removal instead of throwing, which would
        // end the program from a destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

run_result test_mesh::meshsim(std::vector<std::string> words, int timeout_ms) const
{
    // Without a "--" find returns the end, and --dir is appended. The words a -- b become a --dir
    // DIR -- b.
    auto dash = std::find(words.begin(), words.end(), "--");
    words.insert(dash, {"--dir", dir_});
    // Must follow the insert above: growing the vector invalidates `dash`.
    words.insert(words.begin(), ts::bin("meshsim"));
    return run_program(words, meshsim_environment(), timeout_ms, false);
}

run_result test_mesh::meshsim_all(std::vector<std::string> words, int timeout_ms) const
{
    auto dash = std::find(words.begin(), words.end(), "--");
    words.insert(dash, {"--dir", dir_});
    // The shell receives the program as $0 and the words as $@, so none needs quoting. exec
    // replaces the shell, so the exit status is meshsim's own.
    words.insert(words.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ts::bin("meshsim")});
    return run_program(words, meshsim_environment(), timeout_ms, false);
}

pid_t test_mesh::spawn(std::vector<std::string> words, const std::string &output) const
{
    auto dash = std::find(words.begin(), words.end(), "--");
    words.insert(dash, {"--dir", dir_});
    words.insert(words.begin(), ts::bin("meshsim"));
    spawn_options o;
    // Copied before the next line moves `words` away.
    o.program = words[0];
    o.argv = std::move(words);
    o.env = meshsim_environment();
    o.own_env = true;
    // Output and errors into `output`, which starts empty.
    if (!std::ofstream(output, std::ios::trunc))
        return -1;
    o.out = child_stream::file(output);
    o.err = child_stream::same_as_output();
    // The caller waits for it.
    return ::spawn(o).release();
}

bool test_mesh::up(int satellites, std::vector<std::string> more)
{
    std::vector<std::string> w = {"up", "--satellites", std::to_string(satellites)};
    w.insert(w.end(), more.begin(), more.end());
    run_result r = meshsim(w);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string error;
    // EXPECT records a failure and goes on, so the load is tried after a failed up as well, and
    // both errors reach the test's report.
    bool loaded = mesh_.load(dir_, error);
    EXPECT_TRUE(loaded) << error;
    return r.status == 0 && loaded;
}

bool test_mesh::join()
{
    run_result r = meshsim({"join"});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.status == 0;
}

const mesh_node &test_mesh::node(const std::string &name) const
{
    const mesh_node *n = mesh_.find(name);
    // An unknown name throws, which ends the test with the name in the message rather than at a
    // null pointer.
    if (n == nullptr)
        throw std::runtime_error("no node " + name);
    return *n;
}

std::vector<satellite_row> test_mesh::satellites() const
{
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    std::string error;
    // The store is read afresh on each call, so a test can poll it. The error is not passed on:
    // the caller gets what `rows` holds afterwards.
    read_store(node_file(mesh_.central(), "/etc/system/database/system.db"), rows, clients, error);
    return rows;
}

std::vector<client_row> test_mesh::clients() const
{
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    std::string error;
    read_store(node_file(mesh_.central(), "/etc/system/database/system.db"), rows, clients, error);
    return clients;
}

std::map<std::string, std::string> test_mesh::redis_hash(const std::string &key) const
{
    std::map<std::string, std::string> out;
    std::string error;
    read_redis_hash(mesh_.redis_port, 0, key, out, error);
    return out;
}

std::vector<std::vector<std::string>> test_mesh::calls(const std::string &node_name,
                                                       const std::string &program) const
{
    std::vector<std::vector<std::string>> out;
    // Only the file name of the first word is compared, so a call of /sbin/uci counts for "uci".
    // Entries without words are skipped before call[0] is touched.
    for (auto &call : node_journal(node(node_name)))
        if (!call.empty() && fs::path(call[0]).filename() == program)
            out.push_back(call);
    return out;
}

std::string test_mesh::log(const std::string &node_name) const
{
    std::string text;
    read_node_file(node(node_name), "/var/log/messages", text);
    return text;
}

std::string test_mesh::uci(const std::string &node_name, const std::string &key) const
{
    return node_uci_get(mesh_, node(node_name), key);
}

std::vector<process_info> test_mesh::running() const
{
    std::vector<process_info> left;
    // A process belongs to this mesh as a meshsim keeper of the folder or by a node root below it.
    // The added "/" keeps the folder mesh1 from claiming the nodes of mesh10.
    for (const auto &p : scan_processes())
        if ((p.keeper_of == dir_ && p.comm == "meshsim") || p.node_root.rfind(dir_ + "/", 0) == 0)
            left.push_back(p);
    // Redis is looked up on its own; a pid of 0 means there is none to report.
    if (pid_t redis = redis_pid(dir_))
        left.push_back(process_info{redis, "redis-server", dir_ + "/cap", "", 0, 0});
    return left;
}
