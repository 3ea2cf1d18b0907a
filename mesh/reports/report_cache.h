// The report cache (Redis database 0, mode 1): hash "hivos" with one JSON value per node from
// its radio report, hash "clients" with the traffic of every wireless client.
//
// Hash fields cannot expire by themselves, so beside each hash a sorted set ("hivos_seen",
// "clients_seen") holds every field with the time of its last write (seconds since the epoch)
// as its score. Each write of a hash also removes the fields of it that were last written
// `ttl` seconds ago or earlier: a node that no longer reports, and the clients no node reports
// any more, leave the cache.
#pragma once

#include "report_services.h"

#include <cstddef>

// Field = the node's serial number, value = its radios' traffic and its `status` and
// `fw_upgrade_status` from `satellites`.
void cache_radios(report_services &services, const void *payload, size_t payload_len,
                  long ttl);

// Field = client MAC, value = its traffic text; wired reports write nothing.
void client_report_cache(report_services &services, const void *payload, size_t payload_len,
                         long ttl);
