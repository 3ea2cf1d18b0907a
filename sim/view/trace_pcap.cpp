/*
 * Turns a traced frame into a capture record, and polls a trace file for frames appended to it. A
 * false from the callback ends the polling, so a failed write can be handed on as the reason to
 * stop. The interrupt flag belongs to the whole process and is not cleared here: once a signal has
 * set it, a later follow_trace returns without reading.
 */
#include "trace_pcap.h"

#include "build_tree.h"
#include "frame.h"
#include "process.h"
#include "stop_signals.h"

#include <csignal>
#include <cstring>

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

void mac_bytes(const std::string &text, uint8_t out[6])
{
    char scratch[32] = {};
    std::strncpy(scratch, text.c_str(), sizeof scratch - 1);
    // Text that does not parse gives the all-zero address, not the remains of a half-done parse.
    if (transform_mac(scratch, out) != 0)
        std::memset(out, 0, 6);
}

}  // namespace

bool write_pcap_frame(pcapng_writer &out, const trace_frame &f, const mac_namer &name)
{
    capture_header head{};
    mac_bytes(f.to, head.receiver);
    mac_bytes(f.from, head.sender);
    capture_fate fate = FATE_DELIVERED;
    std::string comment;
    if (!parse_fate(f.fate, fate) || fate != FATE_DELIVERED)
        comment = f.fate;  // "lost", "unreachable", "congested"
    head.flags = fate;
    std::string bytes = f.data;
    if (bytes.empty()) {
        // A trace written before it kept the bytes: the header as it was sent, no payload.
        hivo_header h{};
        std::memcpy(h.mac, head.receiver, 6);
        h.ftype = f.ftype;
        h.atype = f.atype;
        bytes.assign(reinterpret_cast<const char *>(&h), sizeof h);
        // A lost frame without bytes gets "lost; the trace holds no payload bytes".
        comment += std::string(comment.empty() ? "" : "; ") + "the trace holds no payload bytes";
    }
    return out.frame(name(f.from), f.time, head, bytes.data(), bytes.size(), comment);
}

void follow_trace(const std::string &path, size_t offset, const std::function<bool(const trace_frame &)> &seen,
                  const std::function<bool()> &stop)
{
    // A reader that goes away ends the loop through the write error.
    install_stop_handler(on_interrupt, stop_wait::interrupted, broken_pipe::fails_write);
    // Checked between rounds only: a batch already read is handed over whole unless `seen` refuses
    // a frame.
    while (!interrupted && !(stop && stop())) {
        for (const auto &f : read_trace(path, offset))
            if (!seen(f))
                return;
        sleep_ms(200);
    }
}

std::string dissector_path()
{
    // A bin of "/x/build/bin" gives "/x/build/wireshark/hivo.lua".
    std::string bin = locate_build_tree().bin;
    size_t slash = bin.rfind('/');
    return (slash == std::string::npos ? std::string("build") : bin.substr(0, slash)) + "/wireshark/hivo.lua";
}
