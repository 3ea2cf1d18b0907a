// Who may report for a satellite: a node report is acted on only when the `satellites` row of
// the serial it names belongs to its sender, the node whose backhaul MAC the row holds. A row
// gets its backhaul MAC when the node joins (a join offer answered with an identity), so a node
// reports only for itself, and a stranger or another satellite for nobody.
#pragma once

#include "command_runner.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

enum class report_owner {
    sender,    // every row of the serial holds the sender's backhaul MAC
    no_row,    // no row has the serial
    unjoined,  // a row of the serial holds no backhaul MAC: its node has not joined
    other,     // a row of the serial belongs to another node
};

struct report_owner_check {
    report_owner owner = report_owner::no_row;
    std::string other;  // the other node's backhaul MAC (owner `other`)
};

// Looks up the rows of `serial` (one rowctl select) and compares their backhaul MAC with
// `sender` (MAC text, compared without regard to case).
report_owner_check check_report_owner(command_runner &run, const std::string &serial,
                                      const std::string &sender);

// Why a report of `serial` is not acted on, for the log line: "no satellite row has serial
// SN" ...
std::string report_owner_refusal(const report_owner_check &check, const std::string &serial);

// The rows' serials and backhaul MACs as read last, so that a flood of reports from nodes that
// own no row is refused without a store read each (the reactor handles one message at a time,
// and a child process per refused report would let a flood hold up every other message).
// A report is acted on only after the exact check_report_owner; the copy only refuses, and only
// while it is younger than a second: a refusal by the exact check reads it again, at most once
// a second. The node's own writes of who owns a row (a join, a leave) make it forget the copy.
class report_owner_view {
public:
    report_owner_check check(command_runner &run, const std::string &serial,
                             const std::string &sender);
    void forget() { loaded_ = false; }

private:
    void reload(command_runner &run);

    bool loaded_ = false;
    std::chrono::steady_clock::time_point at_;
    std::vector<std::pair<std::string, std::string>> rows_;  // serial, mac_bh
};
