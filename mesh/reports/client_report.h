// Client reports: keeps the `clients` table current from the client list that one node reports
// for one band, VAP and VLAN. The reading of a client list is shared with the report cache.
#pragma once

#include "payloads.h"
#include "report_services.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t BAND_WIRED = 0, BAND_MAX = 2;  // the bands a client report may name

// The head of a report and how many of its entries lie within the bytes that arrived.
struct client_list {
    struct report_head {
        std::string serial;
        uint32_t band;
        uint16_t vap_index, vlan;
    } head;
    size_t count = 0;
    std::vector<client_entry> entries;  // those that lie within the bytes that arrived

    client_entry at(size_t i) const;
};

// False when the payload cannot hold the head of the report.
bool read_client_list(const void *payload, size_t payload_len, client_list &list);

// The database steps for every entry wholly within `payload_len` bytes of an
// `info_node_clients` payload. A report with a band above 2 writes nothing (logged).
//
// Then the reporting node's rows are kept to `rows_cap`: of the rows that the reports made its
// (`satellite_id` the node's, `connection_type` 1 or 2) and that no user labelled (a
// `description` that is empty, "[Static IP]" or the host name the reports filled in), the ones
// beyond the cap are deleted, those not connected (status bit 0 clear) first, the least
// recently updated first; the clients of this report stay. Rows of another kind, a row a user
// labelled, and `satellites` rows are never deleted.
void client_report_store(report_services &services, const void *payload, size_t payload_len,
                         size_t rows_cap);
