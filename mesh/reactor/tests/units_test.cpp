// The reactor's small rules, called directly.
#include "actions.h"
#include "identity.h"
#include "join.h"
#include "wifi_apply.h"

#include <gtest/gtest.h>

TEST(ReactorRules, ModelName)
{
    EXPECT_STREQ(model_name_for("M7X"), "HivoPlus-300A");
    // Near misses of M7X: a shorter and a longer name, lower case, a leading space. The match is
    // exact, not by prefix.
    for (const char *other : {"", "M7", "M7X2", "m7x", " M7X", "Z9"})
        EXPECT_STREQ(model_name_for(other), "Hivo-300A") << other;
}

// The result is the id of the last id line above the first match. Both row 17 and row 18 hold
// ":33:", and 17 wins. ":99:" is not found, because the 99 in row 18 is followed by a quote.
TEST(ReactorRules, SatelliteRowSearch)
{
    const char *rows = "id = 2\nmac_addrs = {\"wifi0\":\"AA:BB:CC:DD:EE:FF\"}\n"
                       "id = 17\nmac_addrs = {\"wifi0\":\"00:11:22:33:44:55\"}\n"
                       "id = 18\nmac_addrs = {\"wifi1\":\"66:77:22:33:44:99\"}";
    EXPECT_EQ(find_satellite_id(rows, ":33:"), "17");  // the first row that holds it
    EXPECT_EQ(find_satellite_id(rows, "CC:D"), "2");
    EXPECT_EQ(find_satellite_id(rows, ":99:"), "");
    EXPECT_EQ(find_satellite_id(rows, ""), "");
    EXPECT_EQ(find_satellite_id("mac_addrs = x:33:\n", ":33:"), "");  // no id line before it
    // The match is itself an id line, and the id from before it counts: 4, not 5.
    EXPECT_EQ(find_satellite_id("id = 4\nid = 5\n", "id = 5"), "4");
    EXPECT_EQ(find_satellite_id("id = abc\nmac_addrs = :33:\n", ":33:"), "");
}

TEST(ReactorRules, PlainImageNames)
{
    // Only the exact names "." and ".." are refused; other names may begin with dots or consist of
    // them.
    for (const char *good : {"current_fw.img", "a", "...", ".hidden", "fw 1.img"})
        EXPECT_TRUE(plain_image_name(good)) << good;
    for (const char *bad : {"", ".", "..", "/", "a/b", "../x", "/var/x", "x/"})
        EXPECT_FALSE(plain_image_name(bad)) << bad;
}

// The power level sits from bit 6 up: 1 is l, 2 is m, 0 and 3 are h. 0x7f is 0x3f plus 1 << 6,
// hence l.
TEST(ReactorRules, PowerLetters)
{
    EXPECT_STREQ(power_letter(0), "h");
    EXPECT_STREQ(power_letter(1u << 6), "l");
    EXPECT_STREQ(power_letter(2u << 6), "m");
    EXPECT_STREQ(power_letter(3u << 6), "h");
    EXPECT_STREQ(power_letter(0x3f), "h");  // other bits do not count
    EXPECT_STREQ(power_letter(0x7f), "l");
}
