// meshsim join: the joining exchange of every new node, run from the central node.
#include "commands.h"
#include "lifecycle.h"
#include "node_env.h"
#include "store_view.h"
#include "watch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

namespace {

constexpr double offer_repeat_s = 6.0;
// The first offers go out this many side by side: one after another, each waits for the
// hivo_send before it, and a large mesh for all of them.
constexpr size_t offer_senders = 8;

// One joining node and how far it got.
struct joiner {
    const mesh_node *node;
    pid_t old_reactor = 0;
    bool acked = false;     // status 1 in the central node's store
    bool switched = false;  // its mesh programs run again as a satellite
    double offered = 0;
};

bool send_offer(const mesh_state &mesh, const mesh_node &node, int offer_id)
{
    run_result r = run_on_node(mesh, mesh.central(),
                               {"hivo_send", "-f", "0", "-a", "1", "-m", node.plan.mesh_mac, "-i",
                                std::to_string(offer_id)});
    return r.status == 0;
}

// The status of each joiner's row in the central node's store (0 when it has none), from one
// read of the store.
std::vector<long> store_statuses(const mesh_state &mesh, const std::vector<joiner> &joiners)
{
    std::vector<long> statuses(joiners.size(), 0);
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    std::string error;
    if (!read_store(store_file(mesh), rows, clients, error))
        return statuses;
    for (size_t i = 0; i < joiners.size(); ++i)
        if (const satellite_row *r = row_of(rows, joiners[i].node->plan.mesh_mac, ""))
            statuses[i] = r->status;
    return statuses;
}

void send_first_offers(const mesh_state &mesh, std::vector<joiner> &joiners, int offer_id)
{
    std::atomic<size_t> next{0};
    auto sender = [&] {
        for (size_t i; (i = next++) < joiners.size();) {
            send_offer(mesh, *joiners[i].node, offer_id);
            joiners[i].offered = now_seconds();
        }
    };
    std::vector<std::thread> senders;
    for (size_t k = 0; k < std::min(offer_senders, joiners.size()); ++k)
        senders.emplace_back(sender);
    for (auto &t : senders)
        t.join();
}

// The role_switch call of a node, as the reactor started it.
std::string role_switch_call(const mesh_node &node)
{
    std::string shown;
    for (const auto &call : node_journal(node))
        if (!call.empty() && call[0].size() >= 11 &&
            call[0].compare(call[0].size() - 11, 11, "role_switch") == 0)
            shown = shown_command(call);
    return shown;
}

}  // namespace

int join_command(command_call &c)
{
    long timeout = c.number("--timeout", 60);
    mesh_state mesh;
    if (!c.load(mesh))
        return 1;

    std::vector<joiner> joiners;
    for (const auto &n : mesh.nodes) {
        if (n.plan.central)
            continue;
        std::string role = node_uci_get(mesh, n, "wifi-system.@wifi-system[0].role");
        if (role == "init")
            joiners.push_back({&n, reactor_pid(n)});
        else
            c.say(n.plan.name + ": role " + (role.empty() ? "unknown" : role) + ", nothing to join");
    }
    if (joiners.empty()) {
        c.say("no new node to join");
        return 0;
    }
    for (const auto &j : joiners)
        if (j.old_reactor == 0)
            return fail(j.node->plan.name + " is not up (its reactor does not run); meshsim status shows the nodes");

    std::vector<std::unique_ptr<node_hold>> holds;
    for (const auto &j : joiners)
        holds.push_back(std::make_unique<node_hold>(mesh, *j.node));

    int offer_id = mesh.next_offer_id++;
    std::string error;
    if (!mesh.save(error))
        return fail(error);
    note_event(mesh, "join (offer id " + std::to_string(offer_id) + ")");
    air_watch watch(mesh, false, c.quiet);
    c.print("Joining %zu new node%s: the central node offers its network (offer id %d)\n",
            joiners.size(), joiners.size() == 1 ? "" : "s", offer_id);
    send_first_offers(mesh, joiners, offer_id);

    size_t done = 0;
    double begin = now_seconds();
    bool all = wait_for(
        [&] {
            double now = now_seconds();
            bool waiting_for_status = std::any_of(joiners.begin(), joiners.end(),
                                                  [](const joiner &j) { return !j.acked; });
            std::vector<long> statuses;
            if (waiting_for_status)
                statuses = store_statuses(mesh, joiners);
            for (size_t i = 0; i < joiners.size(); ++i) {
                joiner &j = joiners[i];
                const std::string &name = j.node->plan.name;
                if (!j.acked && statuses[i] != 0) {
                    j.acked = true;
                    c.say(name + ": status 1 in the central node's store");
                    std::string call = role_switch_call(*j.node);
                    if (!call.empty())
                        c.say(name + ": " + call);
                }
                if (!j.acked && now - j.offered >= offer_repeat_s) {
                    c.say(name + ": no answer yet, offering again");
                    send_offer(mesh, *j.node, offer_id);
                    j.offered = now;
                }
                pid_t reactor = reactor_pid(*j.node);
                if (j.acked && !j.switched && reactor != 0 && reactor != j.old_reactor) {
                    j.switched = true;
                    ++done;
                    std::string error;
                    if (!start_reporter(mesh, *j.node, error))
                        say(name + ": cannot start its reporting service: " + error);
                    c.say(name + ": a satellite of cap now (role " +
                            node_uci_get(mesh, *j.node, "wifi-system.@wifi-system[0].role") +
                            "), its mesh programs restarted, reporting every 10 s");
                }
            }
            return done == joiners.size();
        },
        static_cast<double>(timeout), &watch);
    if (!all) {
        std::string late;
        for (const auto &j : joiners)
            if (!j.switched)
                late += " " + j.node->plan.name + (j.acked ? " (restart as satellite)" : " (status 1)");
        if (interrupting_signal()) {
            char after[32];
            std::snprintf(after, sizeof after, "%.1f", now_seconds() - begin);
            return fail("join interrupted after " + std::string(after) + " s, not yet joined:" + late +
                        ". A node that got the offer finishes the join by itself and the keeper then starts"
                        " its reporting service (meshsim status shows the roles; meshsim join offers again to"
                        " the rest)");
        }
        return fail("not joined within " + std::to_string(timeout) + " s:" + late);
    }
    c.print("Joined: %zu satellite%s\n", joiners.size(), joiners.size() == 1 ? "" : "s");
    return 0;
}
