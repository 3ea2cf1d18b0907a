// The simulated driver's setup, read from a text file on the node:
//
//   # comment
//   radio IFNAME [EVENT ...]    an interface and what its firmware raises for each request
//   fail init                   wifi_init_nl80211 fails
//   fail event-thread           wifi_nl80211_start_event_thread fails
//
// Events, raised in order for every request sent to the interface:
//   part               a part of the reply that is not the last
//   reply              the last part of the reply (a one-part reply when alone)
//   other-cookie       a whole reply that carries another request's cookie
//   other-ifname[=IF]  a whole reply raised on another interface (default "other0")
//   other-subcmd       a whole reply raised as another vendor event
//   malformed          attribute data whose reply attribute runs past the end
//   no-data            attribute data without the reply attribute
//   overlong           a last part whose header claims more statistics than it carries
//   sleep=MS           wait MS milliseconds before the next event
//   silent             nothing (a radio without events answers nothing too)
#pragma once

#include <string>
#include <vector>

namespace nl80211_sim {

// Where the setup is read from, under the node root.
constexpr const char *config_path = "/etc/nl80211_sim.conf";

enum class event_kind {
    part,
    reply,
    other_cookie,
    other_ifname,
    other_subcmd,
    malformed,
    no_data,
    overlong
};

struct event {
    event_kind kind = event_kind::reply;
    int delay_ms = 0;    // pause before the event is raised
    std::string ifname;  // other_ifname: the interface it is raised on
};

struct radio {
    std::string ifname;
    std::vector<event> events;
};

struct config {
    bool fail_init = false;
    bool fail_event_thread = false;
    std::vector<radio> radios;

    const radio *find(const std::string &ifname) const;
};

// Parses the text of a setup file; false with a message naming the line on an error.
bool parse_config(const std::string &text, config &cfg, std::string &error);

// Reads the setup file at `path` (a host path); a missing file is an empty setup.
bool load_config(const std::string &path, config &cfg, std::string &error);

}  // namespace nl80211_sim
