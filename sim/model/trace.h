// The air trace: one line per frame that a node's hyd sent into the simulated air
// (DIR/air/trace.jsonl), read back and shown as a list or as a sequence diagram.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct trace_frame {
    double time = 0;         // seconds since the epoch
    std::string from, to;    // MAC texts as hyd writes them
    unsigned ftype = 0, atype = 0;
    unsigned len = 0;        // header and payload bytes
    std::string fate;        // "delivered", "lost", "unreachable", "congested"
    std::string data;        // the message's bytes as they crossed; empty in an older trace

    bool delivered() const { return fate == "delivered"; }
};

// One trace line; false for a line that is not a frame.
bool parse_trace_line(const std::string &line, trace_frame &frame);

// The kind's name ("info_join_offer"), or "ftype/atype" for a pair without one.
std::string kind_name(unsigned ftype, unsigned atype);
// Whether the frame is one of the periodic node reports.
bool is_report(const trace_frame &f);

// Past its size limit hyd moves the trace file to PATH.0 (replacing the older copy) and starts a
// new one: the trace is a window of the newest frames, the older copy and then the file.
constexpr const char trace_older_suffix[] = ".0";

// Reads the trace file from byte `offset` on, up to its last whole line; `offset` moves past
// what was read. A missing file reads as empty. When the file is shorter than `offset` it was
// moved aside since: the rest of the older copy from `offset` comes first, then the new file.
std::vector<trace_frame> read_trace(const std::string &path, size_t &offset);
std::vector<trace_frame> read_trace(const std::string &path);
// The whole window: the older copy, then the file; `offset` ends past what was read of the file.
std::vector<trace_frame> read_trace_window(const std::string &path, size_t &offset);

// Names for MACs in the rendering: a node's name, or the MAC itself.
using mac_namer = std::function<std::string(const std::string &mac)>;

// The list: time since `t0`, sender, receiver, kind, length, and the fate when not delivered.
std::string render_trace_text(const std::vector<trace_frame> &frames, const mac_namer &name,
                              double t0);
// One line of that list (without the header).
std::string render_trace_line(const trace_frame &f, const mac_namer &name, double t0);

// What a meshsim command did to the mesh while it ran ("loss 40%", "kill sat1 hyd SIGKILL"),
// kept in DIR/air/events.jsonl to be marked in the picture of the air.
struct trace_event {
    double time = 0;  // seconds since the epoch
    std::string text;
};
bool parse_event_line(const std::string &line, trace_event &event);
std::vector<trace_event> read_events(const std::string &path);
// Appends one event at the time of the call; false when the file cannot be written.
bool append_event(const std::string &path, const std::string &text);

// A sequence diagram as a standalone SVG document: one lifeline per name in `lanes` (in that
// order; names of frames not in it get lanes of their own), one arrow per frame from its sender
// towards its receiver (a frame that did not arrive dashed, red and crossed before its head),
// one marked line per event, and a marked gap wherever the air was silent for more than 2 s.
std::string render_trace_svg(const std::vector<trace_frame> &frames, const mac_namer &name,
                             double t0, const std::vector<std::string> &lanes,
                             const std::string &title, const std::vector<trace_event> &events = {});

// The frames and events cut into pages of at most `per_page` frames each (at least one page);
// each event goes with the page of the frames around it.
struct trace_page {
    std::vector<trace_frame> frames;
    std::vector<trace_event> events;
};
std::vector<trace_page> page_trace(const std::vector<trace_frame> &frames,
                                   const std::vector<trace_event> &events, size_t per_page);

// The width and height that render_trace_svg gives a picture of `lanes` lanes, `frames` frames,
// `events` events and `gaps` gaps: what a page can hold is bounded by it.
struct svg_size {
    int width = 0, height = 0;
};
svg_size trace_svg_size(size_t lanes, size_t frames, size_t events, size_t gaps);
