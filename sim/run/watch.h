// Following what happens while a command waits: the frames that cross the air from now on,
// printed as they come, and waiting for a condition with a time-out.
#pragma once

#include "mesh_state.h"
#include "trace.h"

#include <functional>
#include <string>

class air_watch {
public:
    // Shows frames from the end of the trace as it is now. Node reports are shown only with
    // `reports`; nothing is shown when `quiet`.
    air_watch(const mesh_state &mesh, bool reports, bool quiet);
    // Prints the frames that arrived since the last call.
    void poll();
    void set_reports(bool reports) { reports_ = reports; }
    // The frames seen so far (all of them, reports included).
    const std::vector<trace_frame> &seen() const { return seen_; }

private:
    const mesh_state &mesh_;
    bool reports_, quiet_;
    size_t offset_ = 0;
    std::vector<trace_frame> seen_;
};

// From this call on, SIGINT and SIGTERM end every wait of the command at once (wait_for returns
// false), so that it undoes what it holds and fails in order; a second signal ends it outright.
void stop_waits_on_signals();
// The signal that interrupted the command, 0 when none came.
int interrupting_signal();

// Polls `done` every 200 ms (following the air meanwhile) until it holds, `timeout_s` has
// passed or a signal interrupted the command. Result: whether it holds.
bool wait_for(const std::function<bool()> &done, double timeout_s, air_watch *watch = nullptr);

// A narration line of a command, indented under its heading.
void say(const std::string &text);
