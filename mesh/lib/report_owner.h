// Who may report for a satellite: a node report is acted on only when the `satellites` row of
// the serial it names belongs to its sender, the node whose backhaul MAC the row holds. A row
// gets its backhaul MAC when the node joins (a join offer answered with an identity), so a node
// reports only for itself, and a stranger or another satellite for nobody.
#pragma once

#include "command_runner.h"

#include <string>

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
