// The listening side of the Wi-Fi information service: one report unit per connection
// (info_wire.h).
#pragma once

#include "info_wire.h"
#include "unique_fd.h"

#include <cstddef>
#include <cstdint>

// The service socket at the node path `path`, listening. -1 on failure (logged).
int open_info_server(const char *path);

// Reads one unit from an accepted connection: up to 1488 bytes, until the peer closes or
// `timeout_ms` has passed; a unit cut short is fitted to what arrived (read_info_wire, a lowered
// count logged). False when it sent less than a header or a status report without its whole
// serial, or is not the node's own user or root (logged).
bool read_info_unit(int conn, info_unit &unit, int timeout_ms);
