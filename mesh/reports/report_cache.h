// The report cache (Redis database 0, mode 1): hash "hivos" with one JSON value per node from
// its radio report, hash "clients" with the traffic of every wireless client.
#pragma once

#include "report_services.h"

#include <cstddef>

// Field = the node's serial number, value = its radios' traffic and its `status` and
// `fw_upgrade_status` from `satellites`.
void cache_radios(report_services &services, const void *payload, size_t payload_len);

// Field = client MAC, value = its traffic text; wired reports write nothing.
void client_report_cache(report_services &services, const void *payload, size_t payload_len);
