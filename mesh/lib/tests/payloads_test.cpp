#include "payloads.h"

#include <gtest/gtest.h>

TEST(Payloads, TextFieldsAreCutAndZeroTerminated)
{
    info_text t;
    std::memset(&t, 0x55, sizeof t);
    std::string long_text(600, 'x');
    set_text(t.text, long_text);
    EXPECT_EQ(get_text(t.text), std::string(511, 'x'));
    EXPECT_EQ(t.text[511], '\0');

    set_text(t.text, "short");
    EXPECT_EQ(get_text(t.text), "short");
    for (size_t i = 5; i < sizeof t.text; ++i)
        ASSERT_EQ(t.text[i], '\0') << i;

    // A field without a zero byte is read to its width, never beyond.
    info_node_leave leave;
    std::memset(leave.serial, 'S', sizeof leave.serial);
    EXPECT_EQ(get_text(leave.serial), std::string(12, 'S'));
}

TEST(Payloads, Md5IsExactlyThirtyTwoCharacters)
{
    hivo_payload p;
    set_md5(p.fw_upgrade, "0123456789abcdef0123456789abcdefEXTRA");
    std::memset(reinterpret_cast<char *>(&p.fw_upgrade) + 288, 'Z', 10);  // bytes after it
    EXPECT_EQ(get_md5(p.fw_upgrade), "0123456789abcdef0123456789abcdef");
}

TEST(Payloads, ListSizes)
{
    hivo_payload p;
    p.wifi.count = 2;
    EXPECT_EQ(hivo_payload_size(HIVO_WIFI, WIFI_SETTINGS, &p), 300);
    EXPECT_EQ(WIFI_MAX_ENTRIES, 10u);
    EXPECT_EQ(RADIOS_MAX_ENTRIES, 47u);
    EXPECT_EQ(CLIENTS_MAX_ENTRIES, 48u);
}

TEST(Payloads, EntriesWithinTheReceivedBytes)
{
    struct Case {
        long count;
        size_t len;
        size_t want;
    } cases[] = {
        {2, 28 + 60, 2},   // all there
        {5, 28 + 60, 2},   // count reaches beyond the payload
        {2, 28 + 59, 1},   // the second entry is cut
        {-3, 28 + 60, 0},  // negative count
        {2, 20, 0},        // not even the head
        {0, 28 + 60, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(entries_within(c.count, CLIENTS_HEAD, CLIENTS_ENTRY, c.len), c.want)
            << c.count << " " << c.len;
}

TEST(Payloads, CountedListsWrittenReadBackTheSame)
{
    client_list_message clients;
    set_text(clients.head.serial, "HV202500002");
    clients.head.band = 2;
    clients.head.vap_index = 6;
    clients.head.vlan = 3;
    for (uint32_t i = 0; i < 5; ++i) {
        client_entry e{};
        set_text(e.mac, "AA:BB:CC:DD:EE:0" + std::to_string(i));
        e.upload = i;
        e.download = 100 + i;
        clients.entries.push_back(e);
    }
    clients.head.count = 99;  // the writer counts what it writes
    hivo_payload p;
    size_t len = write_counted_list(clients, p.bytes, sizeof p.bytes);
    EXPECT_EQ(len, CLIENTS_HEAD + 5 * CLIENTS_ENTRY);
    EXPECT_EQ(p.clients.count, 5);

    client_list_message back;
    ASSERT_TRUE(read_counted_list(p.bytes, len, back));
    EXPECT_EQ(get_text(back.head.serial), "HV202500002");
    EXPECT_EQ(back.head.vap_index, 6);
    EXPECT_EQ(back.head.vlan, 3);
    ASSERT_EQ(back.entries.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(get_text(back.entries[i].mac), "AA:BB:CC:DD:EE:0" + std::to_string(i));
        EXPECT_EQ(back.entries[i].download, 100 + i);
    }

    // A room too small takes the first entries and counts them; not even a head: nothing.
    hivo_payload small;
    EXPECT_EQ(write_counted_list(clients, small.bytes, CLIENTS_HEAD + 2 * CLIENTS_ENTRY + 7),
              CLIENTS_HEAD + 2 * CLIENTS_ENTRY);
    EXPECT_EQ(small.clients.count, 2);
    EXPECT_EQ(write_counted_list(clients, small.bytes, CLIENTS_HEAD - 1), 0u);

    // The Wi-Fi settings count in 16 bits, the reports in 32.
    wifi_list_message wifi;
    wifi.head.version = 7;
    wifi.entries.resize(WIFI_MAX_ENTRIES + 3);
    EXPECT_EQ(write_counted_list(wifi, p.bytes, sizeof p.bytes), WIFI_HEAD + WIFI_MAX_ENTRIES * WIFI_ENTRY);
    EXPECT_EQ(p.wifi.count, WIFI_MAX_ENTRIES);
}

TEST(Payloads, CountedListsReadOnlyWhatArrived)
{
    struct row {
        const char *what;
        int32_t count;
        size_t len;  // received bytes
        bool ok;
        size_t entries;
    } rows[] = {
        {"as counted", 2, RADIOS_HEAD + 2 * RADIOS_ENTRY, true, 2},
        {"counts more than arrived", 5, RADIOS_HEAD + 2 * RADIOS_ENTRY + 10, true, 2},
        {"counts fewer than arrived", 1, RADIOS_HEAD + 2 * RADIOS_ENTRY, true, 1},
        {"negative count", -4, RADIOS_HEAD + 2 * RADIOS_ENTRY, true, 0},
        {"head only", 3, RADIOS_HEAD, true, 0},
        {"head cut short", 1, RADIOS_HEAD - 1, false, 0},
    };
    for (const auto &r : rows) {
        hivo_payload p;
        p.radios.count = r.count;
        radio_list_message got;
        got.entries.resize(9);  // left over from before: cleared
        EXPECT_EQ(read_counted_list(p.bytes, r.len, got), r.ok) << r.what;
        EXPECT_EQ(got.entries.size(), r.entries) << r.what;
        if (r.ok) {
            EXPECT_EQ(got.head.count, r.count) << r.what;
        }
    }
}
