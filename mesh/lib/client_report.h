// Client reports: keeps the `clients` table current from the client list that one node reports
// for one band, VAP and VLAN, and (mode 1) the traffic of its wireless clients in the report
// cache (Redis database 0, hash "clients").
#pragma once

#include <cstddef>

// The database steps for every entry wholly within `payload_len` bytes of an
// `info_node_clients` payload. A report with a band above 2 writes nothing (logged).
void client_report_store(const void *payload, size_t payload_len);

// The report cache of a wireless report: field = client MAC, value = its traffic text.
void client_report_cache(const void *payload, size_t payload_len);
