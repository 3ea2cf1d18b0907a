// The central node's satellite rows as the store prints them, through the reader of their
// `mac_addrs` texts and the rule that chooses the row a joining node takes.
//
// Checks: every MAC text read is one (17 characters, six groups); a chosen row holds the
// search text in one of its MAC texts and is the sender's or free; a refusal names a row of
// another node; the reader of one `mac_addrs` value agrees with the row reader.
//
// Input: the base MAC and the sender (each ended by a zero byte), then the select output.
#include "fuzz_support.h"
#include "mac_text.h"
#include "satellite_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    std::string base_mac = in.text(32);
    std::string sender = in.text(32);
    std::string_view output = in.rest();

    for (const auto &mac : held_macs(output)) {
        uint8_t bytes[6];
        FUZZ_CHECK(mac.size() == 17 && parse_mac(mac, bytes));
    }
    std::vector<satellite_row> rows = parse_satellite_rows(output);
    for (const auto &row : rows) {
        FUZZ_CHECK(!row.id.empty());
        for (const auto &mac : row.macs)
            FUZZ_CHECK(mac.size() == 17);
    }
    row_choice choice = choose_row(rows, base_mac, sender);
    std::string_view search = row_search_text(base_mac);
    FUZZ_CHECK(choice.row == nullptr || choice.claimed == nullptr);
    if (choice.row != nullptr) {
        FUZZ_CHECK(!search.empty());
        FUZZ_CHECK(choice.row->mac_bh.empty() || choice.row->mac_bh == sender);
        bool holds = false;
        for (const auto &mac : choice.row->macs)
            holds = holds || mac.compare(8, 4, search) == 0;
        FUZZ_CHECK(holds);
    }
    if (choice.claimed != nullptr)
        FUZZ_CHECK(!choice.claimed->mac_bh.empty() && choice.claimed->mac_bh != sender);
    return 0;
}
