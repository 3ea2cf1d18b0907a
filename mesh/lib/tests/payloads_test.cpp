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
