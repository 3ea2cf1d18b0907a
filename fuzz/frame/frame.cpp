// Frames from local senders and event records from the relay, through the readers that every
// received record passes (read_sender_frame, read_event_record), then the message inside: its
// catalogue size, its list entries, and the MAC text converter.
//
// Input: one byte choosing the reader (even: sender frame, odd: event record), the received
// bytes after it.
#include "frame.h"
#include "fuzz_support.h"
#include "payloads.h"

#include <vector>

namespace {

// What the reactor and the report handler take from a message that passed the reader.
void read_message(const uint8_t *data, size_t len)
{
    FUZZ_CHECK(len <= HIVO_DATA_SIZE);
    if (len < sizeof(hivo_header))
        return;
    hivo_header h;
    std::memcpy(&h, data, sizeof h);
    const char *name = hivo_msg_name(h.ftype, h.atype);
    if (name != nullptr)
        FUZZ_CHECK(std::strlen(name) > 0);

    // The payload in a zero-filled record, as the reactor holds it.
    hivo_payload p{};
    size_t payload_len = len - sizeof h;
    std::memcpy(p.bytes, data + sizeof h, payload_len);
    long size = hivo_payload_size(h.ftype, h.atype, p.bytes);
    FUZZ_CHECK(size >= -1 && size <= static_cast<long>(HIVO_MAX_PAYLOAD));

    struct list { uint32_t ftype, atype; size_t head, entry; long count; };
    const list lists[] = {
        {HIVO_INFO, INFO_NODE_RADIOS, RADIOS_HEAD, RADIOS_ENTRY, p.radios.count},
        {HIVO_INFO, INFO_NODE_CLIENTS, CLIENTS_HEAD, CLIENTS_ENTRY, p.clients.count},
        {HIVO_WIFI, WIFI_SETTINGS, WIFI_HEAD, WIFI_ENTRY, p.wifi.count},
    };
    for (const auto &l : lists) {
        if (h.ftype != l.ftype || h.atype != l.atype)
            continue;
        size_t n = entries_within(l.count, l.head, l.entry, payload_len);
        // Only entries that arrived whole, and never more than counted.
        FUZZ_CHECK(n == 0 || l.head + n * l.entry <= payload_len);
        FUZZ_CHECK(l.count <= 0 ? n == 0 : n <= static_cast<size_t>(l.count));
        if (size >= 0 && static_cast<size_t>(size) <= payload_len)
            FUZZ_CHECK(l.count <= 0 || n == static_cast<size_t>(l.count));
    }
}

// The MAC text of a message field: what transform_mac accepts is six groups or fewer.
void convert_mac(const uint8_t *data, size_t len)
{
    char text[32] = {};
    std::memcpy(text, data, len < sizeof text - 1 ? len : sizeof text - 1);
    uint8_t out[6] = {1, 2, 3, 4, 5, 6};
    int rc = transform_mac(text, out);
    FUZZ_CHECK(rc == 0 || rc == -1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    bool event = data[0] & 1;
    // The bytes one receive gave, in a buffer of their own size.
    std::vector<uint8_t> received(data + 1, data + size);
    wire_record r;
    bool ok = event ? read_event_record(received.data(), received.size(), r)
                    : read_sender_frame(received.data(), received.size(), r);
    if (!ok)
        return 0;
    FUZZ_CHECK(r.len >= 0 && static_cast<size_t>(r.len) + 8 <= received.size());
    if (!event)
        FUZZ_CHECK(r.len >= static_cast<int32_t>(sizeof(hivo_header)));
    read_message(r.data, static_cast<size_t>(r.len));
    convert_mac(r.data, static_cast<size_t>(r.len));
    return 0;
}
