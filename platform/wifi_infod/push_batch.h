// When the held settings push of the information service is made. The push goes to every
// satellite in status 3 at once, so satellites that come to ask for it together (a mesh that
// joins at once) must share one push: it waits until the reports that ask have stopped coming
// for a moment and every report taken in is handled, or until it has waited long enough under
// a steady stream. A satellite the last push went to asks again with the report it composed
// before that push took effect: such a late ask is not a new one, unless it comes after the
// grace time, when the push did not reach it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

struct push_timing {
    double quiet_s = 2.0;      // no new ask for this long ...
    double max_hold_s = 15.0;  // ... or the first ask waited this long
    double grace_s = 20.0;     // asks of the last push's satellites that are not new
};

class push_batch {
public:
    explicit push_batch(push_timing timing = {}) : timing_(timing) {}

    // A report of `sender` (its backhaul MAC text) found the central node's settings at
    // `version` newer than its own. False when the ask is a late one of the last push's.
    bool ask(const std::string &sender, uint32_t version, double now);
    // Whether the push is to be made now; `idle`: every report taken in is handled.
    bool due(double now, bool idle) const;
    // Seconds from `now` until due() may turn true by time alone; negative when nothing waits.
    double wait(double now) const;
    // The push was made at `version` and went to `audience` (backhaul MAC texts).
    void pushed(const std::set<std::string> &audience, uint32_t version, double now);

    bool pending() const { return pending_; }

private:
    push_timing timing_;
    bool pending_ = false;
    double first_ask_ = 0, last_ask_ = 0;
    bool have_push_ = false;
    uint32_t pushed_version_ = 0;
    double pushed_at_ = 0;
    std::set<std::string> audience_;
};

// A MAC text in the form push_batch compares: upper case.
std::string push_key(const std::string &mac);
