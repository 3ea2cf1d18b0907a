// Starting and stopping the programs of the simulated nodes.
#pragma once

#include "mesh_state.h"
#include "process.h"

#include <string>
#include <vector>

// The node's hyd through its init script, then its relay (which starts the reactor).
bool start_mesh_programs(const mesh_state &mesh, const mesh_node &node, std::string &error);
// Just the relay.
bool start_relay(const mesh_state &mesh, const mesh_node &node, std::string &error);
// The reporting service of a satellite, every 10 seconds.
bool start_reporter(const mesh_state &mesh, const mesh_node &node, std::string &error);
// The central node's Redis server (on mesh.redis_port) and its Wi-Fi information service.
bool start_redis(const mesh_state &mesh, std::string &error);
bool start_info_service(const mesh_state &mesh, std::string &error);
// The keeper of the mesh (see keeper.h), as a daemon.
bool start_keeper(const mesh_state &mesh, std::string &error);

// A free TCP port on the loopback address, 0 when none can be had.
int free_loopback_port();

// The node's reactor is connected to its relay: the reactor's pid file names a live reactor.
bool node_ready(const mesh_node &node);
// The pid of the node's live reactor, 0 when none.
pid_t reactor_pid(const mesh_node &node);

// Every process of the mesh: the keeper and every process of its nodes.
std::vector<process_info> mesh_processes(const mesh_state &mesh);
// The pid of the central node's Redis server of the mesh in `dir`, 0 when it does not run.
pid_t redis_pid(const std::string &dir);
// Whether anything of the mesh in `dir` still runs (the mesh file need not be readable).
bool mesh_running(const std::string &dir);

// Stops the keeper, then every process of every node (SIGTERM, SIGKILL for what is left
// after `grace_ms`). Result: the number of processes that had to be killed.
int stop_mesh(const std::string &dir, int grace_ms = 5000);

// Sends `sig` to the node's process named `comm`; its pid, or 0 when none runs.
pid_t signal_node_process(const mesh_node &node, const std::string &comm, int sig);

// Stops the node's relay (which stops its reactor) and reporter, and starts both again, as a
// reboot of the node would. Waits until the node is up again; false with `error` set when not.
bool restart_node(const mesh_state &mesh, const mesh_node &node, std::string &error);

// Keeps the keeper off a node while a command restarts it: its hold file exists from
// construction to destruction.
class node_hold {
public:
    node_hold(const mesh_state &mesh, const mesh_node &node);
    ~node_hold();
    node_hold(const node_hold &) = delete;
    node_hold &operator=(const node_hold &) = delete;

private:
    std::string path_;
};

// The node's role letter from its uci ('c', 'r', 'i'), 0 when unknown.
char node_role(const mesh_state &mesh, const mesh_node &node);
