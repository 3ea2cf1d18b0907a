// Test nodes with the SON substitute: a shared air folder, and a ts::Node laid out with hyd,
// its init script and the node-scoped ps and killall, as a simulated node has them.
#pragma once

#include "testsupport.h"

#include <json/json.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace son_test {

// A temporary folder that the hyds of one simulated air share; removed at the end.
class air_folder {
public:
    air_folder();
    ~air_folder();
    air_folder(const air_folder &) = delete;
    air_folder &operator=(const air_folder &) = delete;

    const std::string &path() const { return path_; }
    // Turns the air trace on (an empty trace file) and reads it back, one object a frame.
    void trace_on() const;
    std::vector<Json::Value> trace() const;
    // Writes the loss rate file ("0.5", "50%" ...).
    void set_loss(const std::string &rate) const;

private:
    std::string path_;
};

// Gives `node` the MAC `mac` on `air`: SON_MAC and SON_AIR, /usr/sbin/hyd, /etc/init.d/hyd,
// and ps, killall and journal_call on its PATH.
void lay_out(ts::Node &node, const air_folder &air, const std::string &mac);

// Runs "/etc/init.d/hyd start" and waits until hyd is ready; its pid, or -1.
pid_t start_hyd(ts::Node &node, int timeout_ms = 10000);
// Whether the node's hyd accepts connections of the SON library.
bool hyd_ready(const ts::Node &node);
// The pid in the node's hyd pid file, 0 when it holds none.
pid_t hyd_pid(const ts::Node &node);

}  // namespace son_test
