// kickd's table of actions: which actions run for which network event.
#pragma once

#include "kickd_services.h"

#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Result codes of kickd, also the "error" member of its replies.
constexpr int ERR_FILE_OPEN = -1019;
constexpr int ERR_JSON_PARSE = -1032;

// The table file, a node path.
constexpr const char *config_file = "/etc/networkmanagement/kickd.json";

// The events, in the order the file is read, actions run and lists are shown.
struct FlagEntry {
    const char *name;
    int bit;
};
constexpr FlagEntry flag_table[] = {{"IPUNSET", 1}, {"IFDOWN", 2}, {"IFUP", 4}, {"IPSET", 8}};

// Held by a reload while it changes the table and by an execution while it runs it.
extern std::mutex table_mutex;

// The lists of actions, keyed by event bit.
using service_lists = std::map<int, std::vector<std::unique_ptr<RestartService>>>;

// Reads the text of a table file into `services`: 0, or ERR_JSON_PARSE (logged) with
// `services` unchanged when the text is not JSON, holding the entries read before a bad value
// otherwise. A text that parses replaces every old entry.
int load_table(const std::string &text, service_lists &services);

// The lists of the events in `flags`, keyed by event name; null when they hold nothing.
Json::Value render_table(const service_lists &services, int flags);

class RestartServiceMgt {
public:
    // Loads the table file; logs when that fails and starts with what could be read.
    RestartServiceMgt();
    ~RestartServiceMgt();
    RestartServiceMgt(const RestartServiceMgt &) = delete;
    RestartServiceMgt &operator=(const RestartServiceMgt &) = delete;

    // (Re)loads the table file: 0, ERR_FILE_OPEN (table kept) or ERR_JSON_PARSE (table kept
    // when the text is not JSON; the entries read before a bad value otherwise).
    int rescan_config();
    void clear();
    // Runs the actions of the events in `flags`, event by event, in list order. Always 0.
    int execute(int flags);
    // The lists of the events in `flags`, keyed by event name; null when they hold nothing.
    Json::Value to_json(int flags) const;

private:
    service_lists services_;
};

// The one table of the process (kickd.cpp), loaded during start-up before main() runs.
extern RestartServiceMgt service_mgt;
