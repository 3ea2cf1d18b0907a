// A node with kickd: its table file, the daemon started under a reaper (as init would run it),
// calls through the real svcinvoke, and the records of its log.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

namespace kt {

// One record of KICKD.log: "DATE TIME LEVEL [PID] FILE:LINE SIGNATURE: MESSAGE".
struct Record {
    std::string level;
    pid_t pid = 0;
    std::string file;
    std::string function;
    std::string message;
};

// What a call of svcinvoke gave.
struct Reply {
    int status = -1;  // svcinvoke's exit status
    std::string body;
};

Json::Value parse(const std::string &text);

// A file of /proc, read with plain read(2): the process may end while it is read.
std::string read_proc(const std::string &path);

// The state letter and parent of a process from /proc/PID/stat; false when it is gone.
bool proc_state(pid_t pid, char &state, pid_t &parent);

class KickdNode : public ::testing::Test {
protected:
    KickdNode();
    // Skips the test where the reaper cannot work: under a user-mode emulator that refuses
    // PR_SET_CHILD_SUBREAPER.
    void SetUp() override;
    // Ends what runs under the reapers while they still reap it, so that no zombie is left to
    // the host's init; then fails the test when kickd, a worker or the probe reported a
    // sanitizer finding.
    void TearDown() override;

    // Writes the table file.
    void table(const std::string &json);
    // Starts kickd with `args` under the reaper; waits until it serves. Returns the reaper.
    pid_t start(const std::vector<std::string> &args = {"-"});
    // The pid that kickd wrote to its pid file (0 when none).
    pid_t kickd_pid() const;

    Reply call(const std::string &method, const std::string &body = "{}");
    // A call whose reply is JSON; fails the test when it is not.
    Json::Value call_json(const std::string &method, const std::string &body = "{}");

    // The records of the given log file (KICKD.log by default), in order.
    std::vector<Record> records(const std::string &file = "/var/log/KICKD.log") const;
    // Messages of the records that start with `prefix`.
    std::vector<std::string> messages(const std::string &prefix) const;
    // Waits until `count` records start with `prefix`.
    bool wait_for_messages(const std::string &prefix, size_t count) const;
    // What the reaper and kickd wrote on standard output and error.
    std::string console() const;

    // A host path of the node for marker files.
    std::string marker(const std::string &name) const { return node.path("/tmp/" + name); }
    // A shell action that creates marker `name`.
    std::string touch_action(const std::string &name) const;

    ts::Node node;

private:
    std::vector<pid_t> reapers_;
};

}  // namespace kt
