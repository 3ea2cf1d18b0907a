// The information service's reading of one report unit, as it arrives on a connection. The
// unit holds what arrived of the first 1488 bytes and zeros after it; only a list's count
// differs from what arrived, lowered to the entries that arrived whole; the entries of a radio
// or client list that are handled lie wholly within what arrived, also when the handler reads
// the unit's whole payload.
//
// Input: the bytes of one connection.
#include "client_report.h"
#include "fuzz_support.h"
#include "info_wire.h"
#include "report_radios.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The entries read lie within the unit's payload and are its bytes there.
template <typename Entry>
void check_within(const info_unit &unit, size_t head, const std::vector<Entry> &entries)
{
    if (entries.empty())
        return;
    FUZZ_CHECK(head + entries.size() * sizeof(Entry) <= unit.payload_len());
    for (size_t i = 0; i < entries.size(); ++i)
        FUZZ_CHECK(std::memcmp(&entries[i], unit.payload() + head + i * sizeof(Entry), sizeof(Entry)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    info_unit unit;
    // What the reader leaves from before shows.
    std::memset(unit.bytes, 0xa5, sizeof unit.bytes);
    unit.received = 0xa5a5;
    unit.fit.count_lowered = true;
    bool ok = read_info_wire(data, size, unit);

    size_t arrived = std::min(size, sizeof unit.bytes);
    FUZZ_CHECK(unit.received == arrived);
    for (size_t i = unit.received; i < sizeof unit.bytes; ++i)
        FUZZ_CHECK(unit.bytes[i] == 0);
    // Every byte is what arrived, but for a lowered count.
    size_t count_at = 0;
    if (unit.fit.count_lowered) {
        hivo_msg_type type = unit.type();
        FUZZ_CHECK(type.ftype == HIVO_INFO);
        count_at = sizeof(hivo_header) +
                   (type.atype == INFO_NODE_RADIOS ? RADIOS_COUNT_AT : CLIENTS_COUNT_AT);
        int32_t count = load_le<int32_t>(unit.bytes + count_at);  // as it crossed the air
        FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) == unit.fit.entries);
        FUZZ_CHECK(unit.fit.counted > count);
    }
    for (size_t i = 0; i < unit.received; ++i)
        if (!unit.fit.count_lowered || i < count_at || i >= count_at + 4)
            FUZZ_CHECK(unit.bytes[i] == data[i]);
    if (unit.received < sizeof(hivo_header))
        FUZZ_CHECK(!ok);
    if (!ok)
        return 0;

    FUZZ_CHECK(unit.payload_len() + sizeof(hivo_header) == unit.received);
    FUZZ_CHECK(unit.payload_len() <= HIVO_MAX_PAYLOAD);
    hivo_msg_type type = unit.type();
    if (type.ftype != HIVO_INFO)
        return 0;
    if (type.atype == INFO_NODE_STATUS)
        FUZZ_CHECK(unit.payload_len() >= STATUS_SERIAL_END);
    // The handler reads the unit's whole payload: what it takes of a list is what arrived.
    if (type.atype == INFO_NODE_RADIOS) {
        radio_list list;
        if (!read_radios(unit.payload(), HIVO_MAX_PAYLOAD, list))
            return 0;
        FUZZ_CHECK(list.count == list.entries.size());
        check_within(unit, RADIOS_HEAD, list.entries);
        for (size_t i = 0; i < list.count; ++i)
            (void)list.at(i);
    } else if (type.atype == INFO_NODE_CLIENTS) {
        client_list list;
        if (!read_client_list(unit.payload(), HIVO_MAX_PAYLOAD, list))
            return 0;
        FUZZ_CHECK(list.count == list.entries.size());
        check_within(unit, CLIENTS_HEAD, list.entries);
        for (size_t i = 0; i < list.count; ++i)
            (void)list.at(i);
    }
    return 0;
}
