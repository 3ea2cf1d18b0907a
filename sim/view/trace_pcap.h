// The air trace as a pcapng capture (the format of mesh/capture/pcapng.h): one interface per
// sending node, named after it; each frame with its time, receiver, sender, fate and bytes.
// And following the trace as frames cross the air.
#pragma once

#include "pcapng.h"
#include "trace.h"

#include <functional>
#include <string>

// Writes one traced frame; false once the output failed.
bool write_pcap_frame(pcapng_writer &out, const trace_frame &f, const mac_namer &name);

// Calls `seen` for every frame appended to the trace at `path` after `offset`, every 200 ms,
// until `seen` returns false, SIGINT or SIGTERM arrives, or `stop` (checked each round) holds.
void follow_trace(const std::string &path, size_t offset, const std::function<bool(const trace_frame &)> &seen,
                  const std::function<bool()> &stop = {});

// The mesh dissector the build writes (build/wireshark/hivo.lua of meshsim's build tree).
std::string dissector_path();
