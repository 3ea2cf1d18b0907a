/*
 * Turns a captured unit into a frame_view, with the header split off and the MAC as text, and
 * converts MAC text back into raw bytes.
 */
#include "frame_view.h"

#include "mac_text.h"

#include <stdexcept>

namespace rt {

frame_view parse_frame(const std::string &unit)
{
    hivo_frame frame;
    if (!ts::frame_of(unit, frame))
        throw std::runtime_error("frame of " + std::to_string(unit.size()) + " bytes");
    hivo_header header = ts::header_of(frame);
    frame_view f;
    f.kind = frame.kind;
    f.len = frame.len;
    f.mac = mac_text(header.mac);
    f.ftype = header.ftype;
    f.atype = header.atype;
    f.payload = ts::payload_of(frame);
    return f;
}

std::string mac_bytes(const std::string &text)
{
    uint8_t mac[6];
    if (!parse_mac(text, mac))
        throw std::runtime_error("no MAC: " + text);
    // The explicit length keeps zero bytes inside the MAC.
    return std::string(reinterpret_cast<const char *>(mac), sizeof mac);
}

}  // namespace rt
