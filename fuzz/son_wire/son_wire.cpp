// The SON substitute's wire: requests of the library to hyd, events of hyd to the library,
// frames between the hyds of one air, and the MAC texts hyd is started with. What a check
// lets through holds its head and exactly the data its len names.
//
// Input: one byte choosing the record (0 request, 1 event, 2 air frame, 3 MAC text), then the
// bytes one receive gave.
#include "fuzz_support.h"
#include "son_wire.h"

namespace {

template <typename T>
T received_as(const uint8_t *data, size_t size, size_t &n)
{
    T record{};
    n = size < sizeof record ? size : sizeof record;
    std::memcpy(&record, data, n);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t which = data[0] % 4;
    ++data, --size;
    size_t n = 0;
    if (which == 0) {
        auto r = received_as<son::son_request>(data, size, n);
        if (son::request_valid(r, n) && r.op == son::OP_SEND)
            FUZZ_CHECK(r.len >= son::MAC_LEN && son::REQUEST_HEAD + r.len == n);
    } else if (which == 1) {
        auto e = received_as<son::son_event>(data, size, n);
        if (son::event_valid(e, n))
            FUZZ_CHECK(e.len <= son::DATA_MAX && son::EVENT_HEAD + e.len == n);
    } else if (which == 2) {
        auto f = received_as<son::air_frame>(data, size, n);
        if (son::air_frame_valid(f, n))
            FUZZ_CHECK(f.magic == son::AIR_MAGIC && f.len >= son::MAC_LEN &&
                       son::AIR_HEAD + f.len == n);
    } else {
        std::string text(reinterpret_cast<const char *>(data), size);
        uint8_t mac[son::MAC_LEN];
        if (!son::parse_mac(text, mac))
            return 0;
        std::string formatted = son::format_mac(mac);
        FUZZ_CHECK(formatted.size() == 17);
        uint8_t again[son::MAC_LEN];
        FUZZ_CHECK(son::parse_mac(formatted, again) && std::memcmp(mac, again, sizeof mac) == 0);
    }
    return 0;
}
