/*
 * Rebuilds a unit from raw connection bytes, so that handlers find zeros past the part that
 * counts.
 */
#include "info_wire.h"

#include <cstring>

hivo_msg_type info_unit::type() const
{
    hivo_header h;
    std::memcpy(&h, bytes, sizeof h);
    return hivo_msg_type{h.ftype, h.atype};
}

bool read_info_wire(const void *bytes, size_t size, info_unit &unit)
{
    std::memset(unit.bytes, 0, sizeof unit.bytes);
    size_t data = size < sizeof unit.bytes ? size : sizeof unit.bytes;
    std::memcpy(unit.bytes, bytes, data);
    unit.received = data;
    // With the count beside the unit, only that much of it arrived from the sender.
    if (size >= sizeof(info_unit_wire)) {
        uint32_t len;
        std::memcpy(&len, static_cast<const uint8_t *>(bytes) + offsetof(info_unit_wire, len),
                    sizeof len);
        // The count can only lower `received`: 50 keeps 50 bytes and clears the rest, 5000 leaves
        // 1488.
        if (len < unit.received)
            unit.received = len;
        std::memset(unit.bytes + unit.received, 0, sizeof unit.bytes - unit.received);
    }
    // payload_len() subtracts the header size unsigned, so a shorter unit would wrap to a huge
    // length.
    return unit.received >= sizeof(hivo_header);
}
