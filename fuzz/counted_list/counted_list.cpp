// The counted lists of the node reports and the Wi-Fi settings: whatever arrives reads as a list
// whose entries lie wholly within the bytes, and a list written reads back the same.
//
// Input: one byte choosing the list (radios, clients, Wi-Fi settings), the payload after it.
#include "fuzz_support.h"
#include "payloads.h"

#include <vector>

namespace {

template <typename Head, typename Entry>
bool same_entries(const std::vector<Entry> &a, const std::vector<Entry> &b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Entry)) == 0);
}

template <typename Head, typename Entry>
void round_trip(const uint8_t *data, size_t len)
{
    counted_list<Head, Entry> got;
    bool ok = read_counted_list(data, len, got);
    FUZZ_CHECK(ok == (len >= sizeof(Head)));
    if (!ok) {
        FUZZ_CHECK(got.entries.empty());
        return;
    }
    FUZZ_CHECK(sizeof(Head) + got.entries.size() * sizeof(Entry) <= len);
    long count = static_cast<long>(got.head.count);
    FUZZ_CHECK(count <= 0 ? got.entries.empty() : got.entries.size() <= static_cast<size_t>(count));

    // Written into a payload buffer, it reads back the same: head (its count now the number of
    // entries), entries, length.
    hivo_payload p;
    size_t written = write_counted_list(got, p.bytes, sizeof p.bytes);
    FUZZ_CHECK(written == sizeof(Head) + got.entries.size() * sizeof(Entry));
    counted_list<Head, Entry> back;
    FUZZ_CHECK(read_counted_list(p.bytes, written, back));
    FUZZ_CHECK(static_cast<size_t>(back.head.count) == got.entries.size());
    Head expected = got.head;
    expected.count = static_cast<decltype(expected.count)>(got.entries.size());
    FUZZ_CHECK(std::memcmp(&expected, &back.head, sizeof expected) == 0);
    FUZZ_CHECK((same_entries<Head, Entry>(got.entries, back.entries)));

    // A buffer too small for all of them takes the first ones, counted as such.
    size_t room = sizeof(Head) + (got.entries.size() / 2) * sizeof(Entry);
    hivo_payload q;
    size_t part = write_counted_list(got, q.bytes, room);
    FUZZ_CHECK(part == room);
    FUZZ_CHECK(read_counted_list(q.bytes, part, back));
    FUZZ_CHECK(back.entries.size() == got.entries.size() / 2);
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
    // The payload in a buffer of its own size, as a receive gives it.
    std::vector<uint8_t> payload(data + 1, data + size);
    switch (data[0] % 3) {
    case 0: round_trip<info_node_radios, radio_entry>(payload.data(), payload.size()); break;
    case 1: round_trip<info_node_clients, client_entry>(payload.data(), payload.size()); break;
    default: round_trip<wifi_settings, wifi_entry>(payload.data(), payload.size()); break;
    }
    return 0;
}
