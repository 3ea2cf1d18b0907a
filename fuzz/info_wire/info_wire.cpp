// The information service's reading of one report unit, as it arrives on a connection: the
// unit alone, or the unit and the count of its bytes that arrived. The length handed on to the
// report handler never exceeds what arrived, the unit's size or the count; the bytes beyond it
// are zero; and the entries of a radio or client list that are handled lie wholly within it.
//
// Input: the bytes of one connection.
#include "client_report.h"
#include "fuzz_support.h"
#include "info_wire.h"
#include "report_radios.h"

#include <algorithm>

namespace {

// `count` entries of `entry` bytes from `entries` lie within the unit's payload.
void check_within(const info_unit &unit, size_t head, const uint8_t *entries, size_t count,
                  size_t entry)
{
    const uint8_t *begin = unit.payload(), *end = unit.payload() + unit.payload_len();
    if (count == 0)
        return;
    FUZZ_CHECK(entries == begin + head);
    FUZZ_CHECK(head + count * entry <= unit.payload_len());
    FUZZ_CHECK(entries + count * entry <= end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    info_unit unit;
    std::memset(&unit, 0xa5, sizeof unit);  // what the reader leaves from before shows
    bool ok = read_info_wire(data, size, unit);

    size_t arrived = std::min(size, sizeof unit.bytes);
    size_t expected = arrived;
    if (size >= sizeof(info_unit_wire)) {
        uint32_t len;
        std::memcpy(&len, data + offsetof(info_unit_wire, len), sizeof len);
        expected = std::min<size_t>(arrived, len);
    }
    FUZZ_CHECK(unit.received == expected);
    FUZZ_CHECK(unit.received <= size && unit.received <= sizeof unit.bytes);
    FUZZ_CHECK(ok == (unit.received >= sizeof(hivo_header)));
    FUZZ_CHECK(std::memcmp(unit.bytes, data, unit.received) == 0);
    for (size_t i = unit.received; i < sizeof unit.bytes; ++i)
        FUZZ_CHECK(unit.bytes[i] == 0);
    if (!ok)
        return 0;

    FUZZ_CHECK(unit.payload_len() + sizeof(hivo_header) == unit.received);
    FUZZ_CHECK(unit.payload_len() <= HIVO_MAX_PAYLOAD);
    hivo_msg_type type = unit.type();
    if (type.ftype != HIVO_INFO)
        return 0;
    if (type.atype == INFO_NODE_RADIOS) {
        radio_list list;
        if (!read_radios(unit.payload(), unit.payload_len(), list))
            return 0;
        check_within(unit, RADIOS_HEAD, list.entries, list.count, RADIOS_ENTRY);
        for (size_t i = 0; i < list.count; ++i)
            (void)list.at(i);
    } else if (type.atype == INFO_NODE_CLIENTS) {
        client_list list;
        if (!read_client_list(unit.payload(), unit.payload_len(), list))
            return 0;
        check_within(unit, CLIENTS_HEAD, list.entries, list.count, CLIENTS_ENTRY);
        for (size_t i = 0; i < list.count; ++i)
            (void)list.at(i);
    }
    return 0;
}
