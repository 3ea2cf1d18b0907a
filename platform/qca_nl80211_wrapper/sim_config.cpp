/*
 * Turns the text of a setup file into a config. load_config reads the file and hands its text to
 * parse_config, which gives each line to parse_line; the words of a radio line go on to
 * parse_event, which appends to that radio's events. The helpers return false with a reason in
 * `why`, to which parse_config adds the line number and load_config the path. Parsing stops at the
 * first error, and cfg then still holds what the earlier lines set, so it is complete only when
 * the result is true.
 */
#include "sim_config.h"

#include "files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace nl80211_sim {

namespace {

// Interface names are at most 15 characters, as on Linux.
constexpr std::size_t max_ifname = 15;

bool valid_ifname(const std::string &name)
{
    return !name.empty() && name.size() <= max_ifname && name.find('/') == std::string::npos;
}

// Six digits at most keep the value at or below 999999, so atoi cannot overflow. A sign, a blank
// or an empty text is refused, and `ms` is then left as it was.
bool parse_delay(const std::string &text, int &ms)
{
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    ms = std::atoi(text.c_str());
    return true;
}

// One event word; `delay` is the pending sleep, given to the next event.
bool parse_event(const std::string &word, radio &r, int &delay, std::string &why)
{
    static const struct {
        const char *word;
        event_kind kind;
    } plain[] = {
        {"part", event_kind::part},
        {"reply", event_kind::reply},
        {"other-cookie", event_kind::other_cookie},
        {"other-ifname", event_kind::other_ifname},
        {"other-subcmd", event_kind::other_subcmd},
        {"malformed", event_kind::malformed},
        {"no-data", event_kind::no_data},
        {"overlong", event_kind::overlong},
    };
    // Adds no event and leaves the pending delay alone: in "sleep=5 silent reply" the reply still
    // waits 5 ms.
    if (word == "silent")
        return true;
    if (word.rfind("sleep=", 0) == 0) {
        int ms = 0;
        if (!parse_delay(word.substr(6), ms)) {
            why = "bad sleep " + word;
            return false;
        }
        delay = delay > INT_MAX - ms ? INT_MAX : delay + ms;  // many sleeps add up, never wrap
        return true;
    }
    event e;
    std::string name = word;
    std::size_t eq = word.find('=');
    // Compares everything before the '=', so only the exact name takes a value. A word such as
    // "part=1" keeps its full text as the name, matches no table entry and ends as an unknown
    // event.
    if (eq != std::string::npos && word.compare(0, eq, "other-ifname") == 0) {
        name = "other-ifname";
        e.ifname = word.substr(eq + 1);
        if (!valid_ifname(e.ifname)) {
            why = "bad interface name in " + word;
            return false;
        }
    }
    for (const auto &p : plain) {
        if (name == p.word) {
            e.kind = p.kind;
            // "other-ifname=" was refused above, so an empty name here means the bare word.
            if (e.kind == event_kind::other_ifname && e.ifname.empty())
                e.ifname = "other0";
            e.delay_ms = delay;
            // The delay belongs to one event only; without the reset, every later event of the
            // radio would wait as well.
            delay = 0;
            r.events.push_back(e);
            return true;
        }
    }
    why = "unknown event " + word;
    return false;
}

bool parse_line(const std::string &line, config &cfg, std::string &why)
{
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword) || keyword[0] == '#')
        return true;
    if (keyword == "fail") {
        std::string what, extra;
        words >> what;
        if (words >> extra) {
            why = "unexpected " + extra;
            return false;
        }
        if (what == "init")
            cfg.fail_init = true;
        else if (what == "event-thread")
            cfg.fail_event_thread = true;
        else {
            why = "unknown failure '" + what + "'";
            return false;
        }
        return true;
    }
    if (keyword != "radio") {
        why = "unknown keyword " + keyword;
        return false;
    }
    radio r;
    if (!(words >> r.ifname) || !valid_ifname(r.ifname)) {
        why = "radio needs an interface name of 1 to 15 characters";
        return false;
    }
    // Keeps the names in `radios` unique, so find has at most one match.
    if (cfg.find(r.ifname) != nullptr) {
        why = "radio " + r.ifname + " is set up twice";
        return false;
    }
    int delay = 0;
    for (std::string word; words >> word;) {
        if (word[0] == '#')
            break;
        if (!parse_event(word, r, delay, why))
            return false;
    }
    // Appended only once all its words are parsed, so a bad line leaves no half-built radio
    // behind.
    cfg.radios.push_back(r);
    return true;
}

}  // namespace

// The pointer refers into `radios` and is good only until that vector changes; null means no such
// radio.
const radio *config::find(const std::string &ifname) const
{
    for (const auto &r : radios)
        if (r.ifname == ifname)
            return &r;
    return nullptr;
}

bool parse_config(const std::string &text, config &cfg, std::string &error)
{
    cfg = config{};
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        std::string why;
        if (!parse_line(line, cfg, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

bool load_config(const std::string &path, config &cfg, std::string &error)
{
    cfg = config{};
    // Only a path that does not exist counts as an empty setup. Any other access failure goes on
    // to read_file.
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT)
        return true;
    std::string text;
    if (!read_file(path, text)) {
        error = path + ": cannot be read";
        return false;
    }
    if (!parse_config(text, cfg, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace nl80211_sim
