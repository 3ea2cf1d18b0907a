// Status reports: the node's row in `satellites`, the firmware check that orders a node with
// other firmware to upgrade from the central node's image, and the settings push.
#pragma once

#include "node_report.h"

#include <cstddef>
#include <cstdint>

// An `info_node_status` payload of `payload_len` bytes, at least up to its serial (the fields
// after what arrived read as zero), from the sender `mac` (six raw bytes, or nullptr when
// unknown).
void handle_status(report_context &ctx, const void *payload, size_t payload_len,
                   const uint8_t *mac);

// The central node's Wi-Fi settings to every satellite in status 3.
void run_settings_push(command_runner &run);
