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
    unit.received = size < sizeof unit.bytes ? size : sizeof unit.bytes;
    std::memcpy(unit.bytes, bytes, unit.received);
    unit.fit = report_fit{};
    if (unit.received < sizeof(hivo_header))
        return false;
    if (unit.type().ftype != HIVO_INFO)
        return true;
    unit.fit = fit_node_report(unit.type().atype, unit.bytes + sizeof(hivo_header),
                               unit.payload_len());
    return unit.fit.usable;
}
