// role_switch -a set_role -r ROLE -s SSID -k KEY -m CAP_MAC -M MODE
//
// Turns the node into a node of role ROLE ("re": a satellite) of the central node whose
// backhaul MAC is CAP_MAC, on the Wi-Fi network SSID/KEY in mode MODE. Every call is journaled.
//
// The switch itself is done only when the node asks for it, by the variable ROLE_SWITCH_APPLY
// (set, not empty and not "0") or the node file /etc/role_switch.apply:
//   1. uci set wifi-system.@wifi-system[0].role=ROLE, ...cap_bh_mac=CAP_MAC, ...mode=MODE,
//      wireless.@wifi-iface[0].ssid=SSID, wireless.@wifi-iface[0].key=KEY; uci commit;
//   2. after a settle of one second, restarts the node's mesh programs: SIGTERM to the relay
//      named by its pid file (which stops its reactor; the reactor of its pid file gets one too
//      if it is still there), waits up to 15 s for both to end, then starts hivo_relay again
//      (from PATH, detached), which starts a reactor that reads the new role.
// Exit status: 0 done (or only journaled), 1 a step failed, 2 a usage error.
#include "child_process.h"
#include "proc_table.h"
#include "journal.h"
#include "noderoot.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char APPLY_FILE[] = "/etc/role_switch.apply";
constexpr const char RELAY_PID_FILE[] = "/var/run/yorvex_hivo_msg_server_pid";
constexpr const char REACTOR_PID_FILE[] = "/var/run/yorvex_hivo_msg_event_handler_pid";
constexpr int STOP_WAIT_MS = 15000;
constexpr int SETTLE_MS = 1000;

struct switch_order {
    std::string role, ssid, key, cap_mac, mode;
};

bool parse(int argc, char *argv[], switch_order &order)
{
    std::map<char, std::string> values;
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, "+:a:r:s:k:m:M:")) != -1) {
        if (option == '?' || option == ':')
            return false;
        values[static_cast<char>(option)] = optarg;
    }
    if (optind != argc || values['a'] != "set_role")
        return false;
    for (char required : {'r', 's', 'm', 'M'})
        if (values.find(required) == values.end())
            return false;
    order = {values['r'], values['s'], values['k'], values['m'], values['M']};
    return !order.role.empty() && !order.cap_mac.empty();
}

bool apply_requested()
{
    const char *flag = std::getenv("ROLE_SWITCH_APPLY");
    if (flag != nullptr && *flag != '\0' && std::string(flag) != "0")
        return true;
    struct stat st;
    return stat(node_path(std::string_view(APPLY_FILE)).c_str(), &st) == 0;
}

bool uci_set(const std::string &key, const std::string &value)
{
    return run_argv({"uci", "set", key + "=" + value}) == 0;
}

pid_t read_pid(const char *file)
{
    std::ifstream in(node_path(std::string_view(file)));
    long pid = 0;
    in >> pid;
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// True when the process runs on this node: on a simulated node its NODE_ROOT is ours, so a
// stale pid file never makes us signal a process of another node or of the host.
bool of_this_node(pid_t pid)
{
    std::string root = node_root();
    return root.empty() || process_of_node(pid, root);
}

bool stop_and_wait(pid_t pid)
{
    if (pid <= 0 || !process_alive(pid) || !of_this_node(pid))
        return true;
    kill(pid, SIGTERM);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_WAIT_MS);
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool restart_mesh_programs()
{
    // Read both before the relay goes: it removes its pid file when it ends.
    pid_t relay = read_pid(RELAY_PID_FILE), reactor = read_pid(REACTOR_PID_FILE);
    // The reactor that started the switch answers its central node right after; give that
    // answer time to leave before the relay goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_MS));
    bool stopped = stop_and_wait(relay) && stop_and_wait(reactor);
    if (!stopped) {
        std::fprintf(stderr, "role_switch: the mesh programs do not stop\n");
        return false;
    }
    return run_argv({"hivo_relay"}, nullptr, 0, true) == 0;
}

bool switch_role(const switch_order &order)
{
    bool ok = uci_set("wifi-system.@wifi-system[0].role", order.role) &&
              uci_set("wifi-system.@wifi-system[0].cap_bh_mac", order.cap_mac) &&
              uci_set("wifi-system.@wifi-system[0].mode", order.mode) &&
              uci_set("wireless.@wifi-iface[0].ssid", order.ssid) &&
              uci_set("wireless.@wifi-iface[0].key", order.key) &&
              run_argv({"uci", "commit"}) == 0;
    if (!ok) {
        std::fprintf(stderr, "role_switch: cannot store the new role\n");
        return false;
    }
    return restart_mesh_programs();
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    switch_order order;
    if (!parse(argc, argv, order)) {
        std::fprintf(stderr,
                     "usage: role_switch -a set_role -r ROLE -s SSID -k KEY -m CAP_MAC -M MODE\n");
        return 2;
    }
    if (!apply_requested())
        return 0;
    return switch_role(order) ? 0 : 1;
}
