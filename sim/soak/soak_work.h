// The work of a soak run: what keeps the mesh busy while faults hit it. Remote commands with
// known outputs and exit statuses, status-only broadcasts, settings pushes, renames and client
// reports that change, one after another, each drawn from the work stream of the seed. Every
// answer is checked as it comes; what a request ran is checked on the nodes at the end.
#pragma once

#include "layout.h"
#include "mesh_state.h"
#include "soak_plan.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// What the central node's hivo_send gave for one remote command.
enum class answer_kind { exact, timeout, cut_off, wrong };
const char *answer_name(answer_kind k);

// Classifies a single remote command's answer: the expected output line and exit status, or
// "Timeout" and 255; a tool ended by a signal with nothing printed is cut off (its relay ended
// waiting send tools); anything else is wrong.
answer_kind classify_answer(const std::string &out, int status, const std::string &expected_out,
                            int expected_status);
// The same for a status-only broadcast: one line per destination, each empty (an exit status
// came) or "Timeout"; the exit status that of the last line. `answered` counts the empty lines.
answer_kind classify_broadcast(const std::string &out, int status, int expected_status,
                               size_t destinations_at_most, size_t &answered);

struct soak_request {
    std::string id;
    bool broadcast = false;
    std::string node;  // the satellite asked (empty for a broadcast)
    double sent = 0, done = 0;
    answer_kind answer = answer_kind::timeout;
    size_t answered = 0;  // replies with a result (1 for an exact single answer)
    std::string seen;     // what came back, for the report of a wrong one
};

struct soak_counts {
    long commands = 0, exact = 0, timeouts = 0, cut_off = 0, wrong = 0;
    long broadcasts = 0, broadcast_replies = 0;
    long pushes = 0, push_failures = 0, renames = 0, rename_failures = 0, client_changes = 0;
};

class soak_work {
public:
    soak_work(const mesh_state &mesh, uint64_t seed);

    // Runs work items until `stop` is set.
    void run(const std::atomic<bool> &stop);

    // Keeps every item that reaches the satellite `node` (a remote command to it, a broadcast,
    // a settings push, a rename, whose host name order follows its next report) away from it
    // until leave_idle(); returns once the item under way has ended. Items that reach only
    // other nodes, and its own client reports, go on.
    void make_idle(const std::string &node);
    void leave_idle();

    // Results so far (copies, taken under the lock).
    std::vector<soak_request> requests() const;
    soak_counts counts() const;
    std::map<std::string, std::string> names() const;  // satellite -> the host name it was given
    // satellite -> the clients its reporting state lists, as the soak last wrote them
    std::map<std::string, std::vector<reported_client>> clients() const;
    long last_push_version() const;

private:
    void remote_command();
    void broadcast();
    void push_settings();
    void rename();
    void change_clients();
    const mesh_node &satellite();
    // A satellite that work may reach (not the idle one); null when there is none.
    const mesh_node *reachable_satellite();

    const mesh_state &mesh_;
    soak_random random_;
    mutable std::mutex lock_;
    std::condition_variable item_ended_;
    bool busy_ = false;       // an item is under way
    std::string idle_;        // the satellite no item may reach, empty for none
    std::string avoid_;       // idle_ as the item under way found it
    std::vector<soak_request> requests_;
    soak_counts counts_;
    std::map<std::string, std::string> names_;
    std::map<std::string, std::vector<reported_client>> clients_;
    long push_version_ = 0;
    long serial_ = 0;
    long next_client_ = 1;
};

// The lines " ID" each node's commands appended to its run file (NODE/soak-runs), per node.
std::map<std::string, std::map<std::string, int>> runs_on_nodes(const mesh_state &mesh);
