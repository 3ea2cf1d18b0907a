// A mesh of simulated nodes for one test: its own folder, meshsim run on it, and everything
// of it stopped and removed at the end, whatever the test did.
#pragma once

#include "mesh_state.h"
#include "process.h"
#include "store_view.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class test_mesh {
public:
    test_mesh();
    ~test_mesh();
    test_mesh(const test_mesh &) = delete;
    test_mesh &operator=(const test_mesh &) = delete;

    const std::string &dir() const { return dir_; }

    // Runs `meshsim WORDS... --dir DIR` (the --dir goes before a "--").
    run_result meshsim(std::vector<std::string> words, int timeout_ms = 180000) const;
    // The same with meshsim's standard error in the output.
    run_result meshsim_all(std::vector<std::string> words, int timeout_ms = 180000) const;
    // Starts `meshsim WORDS... --dir DIR` as a child of the test, output (both) to `output`.
    // Result: its pid, for waitpid; -1 when it could not start.
    pid_t spawn(std::vector<std::string> words, const std::string &output) const;
    // `meshsim up --satellites N` and, when asked, `meshsim join`; the test fails otherwise.
    bool up(int satellites, std::vector<std::string> more = {});
    bool join();

    // The mesh as meshsim keeps it (loaded after up).
    const mesh_state &mesh() const { return mesh_; }
    const mesh_node &node(const std::string &name) const;

    // The central node's store.
    std::vector<satellite_row> satellites() const;
    std::vector<client_row> clients() const;
    // A Redis hash of the central node's report cache.
    std::map<std::string, std::string> redis_hash(const std::string &key) const;
    // The journal of a node (argument vectors), and the calls of one program in it.
    std::vector<std::vector<std::string>> calls(const std::string &node, const std::string &program) const;
    // The node's system log, whole.
    std::string log(const std::string &node) const;
    // `uci get KEY` on the node.
    std::string uci(const std::string &node, const std::string &key) const;

    // Processes of this mesh that still run (after down: none).
    std::vector<process_info> running() const;

private:
    std::string dir_;
    mesh_state mesh_;
};

// Polls `cond` every 200 ms for up to `seconds` (scaled as the waits of testsupport.h).
bool eventually(const std::function<bool()> &cond, double seconds);
