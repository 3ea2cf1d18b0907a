#include "payloads.h"

size_t entries_within(long count, size_t head, size_t entry, size_t payload_len)
{
    if (count <= 0 || payload_len <= head)
        return 0;
    // With 100 bytes, a head of 34 and entries of 30, two fit.
    size_t fit = (payload_len - head) / entry;
    return static_cast<size_t>(count) < fit ? static_cast<size_t>(count) : fit;
}

report_fit fit_node_report(uint32_t atype, uint8_t *payload, size_t arrived)
{
    report_fit fit;
    if (atype == INFO_NODE_STATUS) {
        fit.usable = arrived >= STATUS_SERIAL_END;
        return fit;
    }
    bool radios = atype == INFO_NODE_RADIOS;
    if (!radios && atype != INFO_NODE_CLIENTS)
        return fit;
    size_t head = radios ? RADIOS_HEAD : CLIENTS_HEAD;
    size_t entry = radios ? RADIOS_ENTRY : CLIENTS_ENTRY;
    uint8_t *at = payload + (radios ? RADIOS_COUNT_AT : CLIENTS_COUNT_AT);
    int32_t count = load_le<int32_t>(at);
    fit.counted = count;
    fit.entries = entries_within(count, head, entry, arrived);
    if (count > 0 && static_cast<size_t>(count) > fit.entries) {
        fit.count_lowered = true;
        store_le<int32_t>(at, static_cast<int32_t>(fit.entries));
    }
    return fit;
}

std::string node_report_serial(uint32_t atype, const uint8_t *payload)
{
    char serial[12];
    switch (atype) {
    case INFO_NODE_STATUS:
        std::memcpy(serial, payload + offsetof(info_node_status, serial), sizeof serial);
        break;
    case INFO_NODE_RADIOS:
    case INFO_NODE_CLIENTS:
        std::memcpy(serial, payload, sizeof serial);
        break;
    default:
        return {};
    }
    return get_text(serial);
}
