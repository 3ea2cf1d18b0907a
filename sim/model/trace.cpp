/*
 * Turns the JSON lines of the air trace and of the event log into structs, and frames into a text
 * list. Trace reading is incremental: the caller keeps a byte offset, read_trace compares it with
 * the file's size to notice that the file was replaced, and read_lines_from takes in whole lines
 * and moves the offset. Lines that do not parse are passed over without an error. Events are read
 * in full each time and appended one per line, in the form parse_event_line accepts.
 */
#include "trace.h"

#include "frame.h"
#include "hex.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/time.h>

bool parse_trace_line(const std::string &line, trace_frame &f)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errs;
    std::istringstream in(line);
    if (!Json::parseFromStream(builder, in, &v, &errs) || !v.isObject())
        return false;
    // These six fields are required, and isUInt refuses negative or fractional numbers, so the
    // conversions below cannot throw.
    if (!v["time"].isNumeric() || !v["from"].isString() || !v["to"].isString() ||
        !v["ftype"].isUInt() || !v["atype"].isUInt() || !v["len"].isUInt())
        return false;
    f.time = v["time"].asDouble();
    f.from = v["from"].asString();
    f.to = v["to"].asString();
    f.ftype = v["ftype"].asUInt();
    f.atype = v["atype"].asUInt();
    f.len = v["len"].asUInt();
    // `fate` and `data` are optional: a line without them is a delivered frame with no bytes.
    f.fate = v["fate"].isString() ? v["fate"].asString() : "delivered";
    f.data.clear();
    // Bad hex refuses the whole line, after `f` has been partly overwritten; use `f` only when the
    // result is true.
    if (v["data"].isString() && !hex_decode(v["data"].asString(), f.data))
        return false;
    return true;
}

std::string kind_name(unsigned ftype, unsigned atype)
{
    const char *name = hivo_msg_name(ftype, atype);
    return name ? name : std::to_string(ftype) + "/" + std::to_string(atype);
}

bool is_report(const trace_frame &f)
{
    return f.ftype == HIVO_INFO &&
           (f.atype == INFO_NODE_STATUS || f.atype == INFO_NODE_RADIOS || f.atype == INFO_NODE_CLIENTS);
}

namespace {

// The frames of the whole lines of `path` from byte `offset` on; `offset` moves past them.
void read_lines_from(const std::string &path, size_t &offset, std::vector<trace_frame> &frames)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    // `offset` counts bytes, which is why the file is opened in binary mode.
    in.seekg(static_cast<std::streamoff>(offset));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    // `start` ends just behind the last newline. With the chunk "ab\ncd" one line is parsed and
    // start is 3, so "cd" is left for a later call.
    for (size_t nl; (nl = chunk.find('\n', start)) != std::string::npos; start = nl + 1) {
        trace_frame f;
        if (parse_trace_line(chunk.substr(start, nl - start), f))
            frames.push_back(f);
    }
    offset += start;  // a line still being written is read next time
}

}  // namespace

std::vector<trace_frame> read_trace(const std::string &path, size_t &offset)
{
    std::vector<trace_frame> frames;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return frames;
    if (static_cast<size_t>(st.st_size) < offset) {
        // The trace moved on to a new file since the last read (hyd keeps a window of two): the
        // rest of the file read so far is in the older copy now.
        size_t older = offset;
        // For example, with offset 900 and a new file of 200 bytes, the older copy is read from
        // byte 900 and then the new file from 0. `older` is a separate variable, so the caller's
        // offset follows only the current file.
        read_lines_from(path + trace_older_suffix, older, frames);
        offset = 0;
    }
    read_lines_from(path, offset, frames);
    return frames;
}

std::vector<trace_frame> read_trace(const std::string &path)
{
    size_t offset = 0;
    return read_trace(path, offset);
}

std::vector<trace_frame> read_trace_window(const std::string &path, size_t &offset)
{
    std::vector<trace_frame> frames;
    size_t older = 0;
    read_lines_from(path + trace_older_suffix, older, frames);
    // With offset 0 the size test in read_trace cannot succeed, so the older copy just read is not
    // added twice.
    offset = 0;
    for (auto &f : read_trace(path, offset))
        frames.push_back(std::move(f));
    return frames;
}

std::string render_trace_line(const trace_frame &f, const mac_namer &name, double t0)
{
    char line[256];
    // The time is relative: a frame at 105.25 with t0 100 shows 5.250. The column widths must
    // match those of the header in render_trace_text, where four spaces stand in for " -> ".
    std::snprintf(line, sizeof line, "%9.3f  %-6s -> %-6s %-22s %5u", f.time - t0,
                  name(f.from).c_str(), name(f.to).c_str(), kind_name(f.ftype, f.atype).c_str(),
                  f.len);
    std::string out = line;
    if (!f.delivered())
        out += "  " + f.fate;
    return out;
}

std::string render_trace_text(const std::vector<trace_frame> &frames, const mac_namer &name,
                              double t0)
{
    char header[128];
    std::snprintf(header, sizeof header, "%9s  %-6s    %-6s %-22s %5s\n", "TIME", "FROM", "TO",
                  "KIND", "LEN");
    std::string out = header;
    for (const auto &f : frames)
        out += render_trace_line(f, name, t0) + "\n";
    return out;
}

bool parse_event_line(const std::string &line, trace_event &event)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errs;
    std::istringstream in(line);
    if (!Json::parseFromStream(builder, in, &v, &errs) || !v.isObject() || !v["time"].isNumeric() ||
        !v["event"].isString())
        return false;
    event.time = v["time"].asDouble();
    event.text = v["event"].asString();
    return true;
}

// A missing file gives an empty list, as when no event was noted yet.
std::vector<trace_event> read_events(const std::string &path)
{
    std::vector<trace_event> events;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        trace_event e;
        if (parse_event_line(line, e))
            events.push_back(e);
    }
    return events;
}

bool append_event(const std::string &path, const std::string &text)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    Json::Value v(Json::objectValue);
    v["time"] = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    v["event"] = text;
    Json::StreamWriterBuilder w;
    // No indentation keeps the object on a single line, which read_events needs because it parses
    // line by line.
    w["indentation"] = "";
    std::ofstream out(path, std::ios::app);
    out << Json::writeString(w, v) << "\n";
    // Flushing here brings a failed write to light before the result is taken; a failed open shows
    // up the same way.
    return static_cast<bool>(out.flush());
}
