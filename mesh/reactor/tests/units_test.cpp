// The reactor's small rules, called directly.
#include "actions.h"
#include "identity.h"
#include "join.h"
#include "satellite_rows.h"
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

TEST(ReactorRules, MacTextsOfARow)
{
    struct { const char *mac_addrs; std::vector<std::string> macs; } cases[] = {
        {R"({"wifi0":"AA:BB:CC:DD:EE:FF","wifi1":"00:11:22:33:44:55"})",
         {"AA:BB:CC:DD:EE:FF", "00:11:22:33:44:55"}},
        {R"( { "bmac" : "02:11:22:33:44:00" } )", {"02:11:22:33:44:00"}},
        {R"({"wifi0":"","wifi1":"","wifi2":""})", {}},
        // keys and texts that are no MAC text do not count
        {R"({"02:11:22:33:44:00":"bmac","x":"AA:BB:CC:DD:EE","y":"AA:BB:CC:DD:EE:FG"})", {}},
        {R"({"a\"b":"x\\y","c":"0A:1B:2C:3D:4E:5F"})", {"0A:1B:2C:3D:4E:5F"}},
        // reading stops at what is no member of an object of texts
        {R"({"a":"0A:1B:2C:3D:4E:5F","n":1,"b":"0A:1B:2C:3D:4E:50"})", {"0A:1B:2C:3D:4E:5F"}},
        {R"({"a":"0A:1B:2C:3D:4E:5F")", {"0A:1B:2C:3D:4E:5F"}},
        {"", {}}, {"{}", {}}, {"[\"0A:1B:2C:3D:4E:5F\"]", {}}, {"{\"a\":\"0A:1B", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(held_macs(c.mac_addrs), c.macs) << c.mac_addrs;
}

TEST(ReactorRules, RowAJoiningNodeTakes)
{
    const std::string sender = "A0:B1:C2:D3:E4:F5";
    auto row = [](const char *id, const char *mac_bh, const char *mac_addrs) {
        return "id = " + std::string(id) + "\nserial_no = SN" + id + "\nmac_bh = " + mac_bh +
               "\nmac_addrs = " + mac_addrs + "\n";
    };
    const std::string other = "66:55:44:33:22:11";
    struct {
        const char *what;
        std::string rows;
        const char *base_mac;
        const char *row;      // the id taken, "" for none
        const char *claimed;  // the id a refusal names, "" for none
    } cases[] = {
        {"the sender's own row first",
         row("2", "", R"({"bmac":"02:11:22:33:44:00"})") +
             row("3", sender.c_str(), R"({"wifi0":"02:99:88:33:77:00"})"),
         "02:11:22:33:44:00", "3", ""},
        {"a claimed row before the free one",
         row("3", other.c_str(), R"({"wifi0":"02:99:88:33:77:00"})") +
             row("4", "", R"({"bmac":"02:11:22:33:44:00"})"),
         "02:11:22:33:44:00", "4", ""},
        {"a free row with the whole base MAC before the first free match",
         row("5", "", R"({"wifi1":"02:99:88:33:77:01"})") +
             row("6", "", R"({"bmac":"02:11:22:33:44:00"})"),
         "02:11:22:33:44:00", "6", ""},
        {"the whole base MAC in either case",
         row("5", "", R"({"wifi1":"02:99:88:33:77:01"})") +
             row("6", "", R"({"bmac":"02:aa:22:33:44:0b"})"),
         "02:AA:22:33:44:0B", "6", ""},
        {"else the first free match",
         row("5", "", R"({"wifi1":"02:99:88:33:77:01"})") +
             row("6", "", R"({"wifi0":"02:98:88:33:77:02"})"),
         "02:11:22:33:44:00", "5", ""},
        {"every match another node's: refused",
         row("7", other.c_str(), R"({"wifi0":"02:99:88:33:77:00"})") +
             row("8", "0A:1B:2C:3D:4E:5F", R"({"bmac":"02:11:22:33:44:00"})"),
         "02:11:22:33:44:00", "", "7"},
        {"the key of a MAC is no MAC",
         row("9", "", R"({"bmac":"02:11:22:33:44:00"})"), "XXXXXXXXbmac", "", ""},
        {"nor a text outside mac_addrs",
         row("9", "", R"({"wifi0":"02:11:22:44:44:00"})"), "XXXXXXXXSN9\n", "", ""},
        {"the search text at offsets 8 to 11 only",
         row("9", "", R"({"wifi0":":33:2C:3D:4E:5F:00"})"), "02:11:22:33:44:00", "", ""},
        {"a base MAC too short", row("9", "", R"({"wifi0":"02:11:22:33:44:00"})"), "02:11:22:3",
         "", ""},
        {"no row at all", "", "02:11:22:33:44:00", "", ""},
        {"a row whose id is no number", row("x", "", R"({"bmac":"02:11:22:33:44:00"})"),
         "02:11:22:33:44:00", "", ""},
    };
    for (const auto &c : cases) {
        std::vector<satellite_row> rows = parse_satellite_rows(c.rows);
        row_choice choice = choose_row(rows, c.base_mac, sender);
        EXPECT_EQ(choice.row ? choice.row->id : "", c.row) << c.what;
        EXPECT_EQ(choice.claimed ? choice.claimed->id : "", c.claimed) << c.what;
    }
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
