// A simulated node for the reactor's system tests: a temporary node root with the store and
// configuration substitutes, the node programs the reactor runs, the stand-ins of the relay's
// sockets, and the real hivo_reactor connected to them.
#pragma once

#include "frame_view.h"
#include "testsupport.h"

#include <memory>
#include <string>
#include <vector>

namespace rt {

constexpr const char CAP_MAC[] = "0A:1B:2C:3D:4E:5F";
constexpr const char SAT_MAC[] = "A0:B1:C2:D3:E4:F5";
constexpr const char STRANGER_MAC[] = "66:55:44:33:22:11";

// What the node's configuration and board facts hold when the reactor starts.
struct node_facts {
    std::string role = "cap";
    std::string serial = "SN0001";
    std::string board_model = "M7X";
    std::string version = "1.2.3.045";
    std::string base_mac = "00:11:22:33:44:55";
    std::string cap_bh_mac;  // not set when empty
    std::string wifi_conf_ver = "7";
    std::string hostname = "node";
};

// A satellite of the central node CAP_MAC.
inline node_facts satellite_facts()
{
    node_facts facts;
    facts.role = "re";
    facts.cap_bh_mac = CAP_MAC;
    return facts;
}

using argv_list = std::vector<std::vector<std::string>>;

class reactor_node {
public:
    explicit reactor_node(const std::string &name, const node_facts &facts = {});
    ~reactor_node();

    ts::Node node;

    // Starts hivo_reactor, takes its connection and waits until its receive loop runs (one
    // text message handled).
    void start_reactor();
    // SIGTERM to the reactor; its exit status.
    int stop_reactor();
    pid_t reactor_pid() const { return reactor_; }

    // Hands the reactor one message from `sender`, as the relay does.
    void deliver(const std::string &sender, uint32_t ftype, uint32_t atype,
                 const std::string &payload = "");
    void deliver(const std::string &sender, uint32_t ftype, uint32_t atype, const char *payload)
    {
        deliver(sender, ftype, atype, std::string(payload));
    }
    template <typename T>
    void deliver(const std::string &sender, uint32_t ftype, uint32_t atype, const T &payload)
    {
        deliver(sender, ftype, atype, bytes_of(payload));
    }
    void write_event(const std::string &bytes);
    // Returns once the reactor has handled everything delivered before (foreground work done).
    void sync();

    event_server &events() { return *events_; }
    // Nobody listens at the event socket from now on: a relay that is not running.
    void remove_event_socket() { events_.reset(); }
    std::vector<frame_view> frames() const;
    bool wait_frames(size_t count, int timeout_ms = 15000) const;
    // Returns once everything delivered before has had all its effects: the reactor handled it
    // (sync), what it started in the background has ended, and every frame sent is read.
    void settle();
    // True when, once settled, exactly `count` frames came.
    bool frames_stay_at(size_t count);

    // The Wi-Fi information service stand-in.
    void start_info_service();
    std::vector<std::string> info_units() const;
    bool wait_info_units(size_t count) const;

    // The call journal: a mark, and the calls made since (of `program` only, when given).
    size_t mark() const { return node.journal_mark(); }
    argv_list calls_since(size_t mark, const std::string &program = "") const
    {
        return node.calls_since(mark, program);
    }
    // The calls since `mark`, without the reads of settings (uci get) that come with every order.
    argv_list effects_since(size_t mark) const
    {
        argv_list out;
        for (auto &call : calls_since(mark))
            if (!(call[0] == "uci" && call.size() > 1 && call[1] == "get"))
                out.push_back(call);
        return out;
    }
    bool wait_calls(size_t mark, const std::string &program, size_t count,
                    int timeout_ms = 15000) const
    {
        return node.wait_calls(mark, program, count, timeout_ms);
    }

    // The record of a join offer to `mac` that the send tool leaves, made `age_s` seconds ago.
    void offer_made(const std::string &mac, long age_s = 0);

    // The node's system database, created with its schema; statements run through sqlite3.
    void init_database();
    std::string sql(const std::string &statement);

    // `uci get KEY` on the node (staged changes included); empty when missing.
    std::string uci_get(const std::string &key);

private:
    void write_config(const node_facts &facts);
    void install_programs();

    std::unique_ptr<event_server> events_;
    std::unique_ptr<unit_server> frames_;
    std::unique_ptr<unit_server> info_;
    pid_t reactor_ = -1;
    int syncs_ = 0;
    int settles_ = 0;
};

}  // namespace rt
