/*
 * Checks the text helpers on small fixed inputs: whole files and lines, MAC addresses, board
 * facts, the node's environment and folders, and hexadecimal strings. The tests share no state,
 * and those that write to disk do so in a temporary folder of their own. Many cases are about
 * refused input, and there the output argument matters as well as the result: a failed file read
 * empties it, while a failed MAC or hex parse leaves it as it was.
 */
#include "board_facts.h"
#include "emulation.h"
#include "files.h"
#include "hex.h"
#include "mac_text.h"
#include "node_layout.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(Files, ReadsWholeFilesAndSplitsLines)
{
    ts::temp_folder folder("files");
    const std::string &dir = folder.path;
    std::string content(20000, 'a');
    // The length is given because the literal begins with a zero byte and would otherwise count as
    // empty. The file has 20003 bytes, and a reader that stopped at the zero would lose the last
    // three.
    content += std::string("\0b\n", 3);
    std::ofstream(dir + "/f", std::ios::binary) << content;
    // Not empty at first, so a read that appended instead of replacing would fail the comparison.
    std::string text = "stale";
    EXPECT_TRUE(read_file(dir + "/f", text));
    EXPECT_EQ(text, content);
    EXPECT_FALSE(read_file(dir + "/missing", text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(read_file(dir, text));  // a folder is no file
    EXPECT_EQ(read_file(dir + "/missing"), "");

    // A newline ends a line and does not open another: "a\n\nb\n" gives three lines, the middle
    // one empty, and empty text gives none.
    EXPECT_EQ(split_lines("a\nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split_lines(""), std::vector<std::string>{});
}

TEST(MacText, ParsesStrictlyAndFormats)
{
    // A MAC is exactly six groups of one or two digits in either case; a single digit is the low
    // half, so "a" reads as 0x0a.
    struct {
        const char *text;
        bool ok;
        uint8_t bytes[6];
    } cases[] = {
        {"aa:BB:0c:DD:ee:FF", true, {0xaa, 0xbb, 0x0c, 0xdd, 0xee, 0xff}},
        {"a:b:c:d:e:f", true, {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}},
        {"aa:bb:cc:dd:ee", false, {}},
        {"aa:bb:cc:dd:ee:ff:00", false, {}},
        {"aa:bb:cc:dd:ee:fff", false, {}},
        {"aa:bb:cc:dd:ee:fg", false, {}},
        {"aa::bb:cc:dd:ee", false, {}},
        {"aa:bb:cc:dd:ee:ff:", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        // Preset so that a partial write shows: "aa:bb:cc:dd:ee" has five good groups before it
        // fails, yet the first byte must still be 1.
        uint8_t out[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(parse_mac(c.text, out), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(std::memcmp(out, c.bytes, 6), 0) << c.text;
        else
            EXPECT_EQ(out[0], 1) << c.text;  // untouched
    }
    uint8_t mac[6] = {0xaa, 0xbb, 0x0c, 0xdd, 0xee, 0x01};
    EXPECT_EQ(mac_text(mac), "AA:BB:0C:DD:EE:01");
    EXPECT_EQ(mac_text(mac, true), "aa:bb:0c:dd:ee:01");
    uint8_t b = 0;
    EXPECT_TRUE(mac_group_byte("0f", b));
    EXPECT_EQ(b, 0x0f);
    EXPECT_FALSE(mac_group_byte("", b));
    EXPECT_FALSE(mac_group_byte("100", b));
}

TEST(BoardFacts, OneRuleForEveryReader)
{
    // Of these lines three are facts: SERNO, MN and the second SERNO, as repeats are kept in the
    // list. The carriage return is dropped from S123, and MN is split at its first '=' only,
    // giving "X1=2".
    std::string text = "# board\nSERNO=S123\r\nbroken line\n\nMN=X1=2\nSERNO=second\n#VERSION=no\n";
    auto facts = parse_board_facts(text);
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_EQ(facts[0], (std::pair<std::string, std::string>{"SERNO", "S123"}));
    EXPECT_EQ(facts[1], (std::pair<std::string, std::string>{"MN", "X1=2"}));
    // A lookup takes the first of repeated names and matches the whole name, so SERN does not find
    // SERNO. A fact with an empty value gives "", which differs from nullopt for an absent one.
    EXPECT_EQ(board_fact(text, "SERNO"), "S123");
    EXPECT_EQ(board_fact(text, "MN"), "X1=2");
    EXPECT_EQ(board_fact(text, "VERSION"), std::nullopt);
    EXPECT_EQ(board_fact(text, "SERN"), std::nullopt);
    EXPECT_EQ(board_fact("EMPTY=\n", "EMPTY"), "");

    // Only the first B is replaced, in its place; the later one stays, and the last line gains its
    // missing newline. An absent name is added at the end.
    EXPECT_EQ(with_board_fact("A=1\nB=2\nB=3", "B", "9"), "A=1\nB=9\nB=3\n");
    EXPECT_EQ(with_board_fact("# c\nA=1\n", "VERSION", "1.2"), "# c\nA=1\nVERSION=1.2\n");
    EXPECT_EQ(with_board_fact("", "A", "1"), "A=1\n");
}

TEST(NodeEnvironment, RootPathCaptureAndExtras)
{
    auto env = node_environment("/r", "/lib", {"SON_MAC=aa", "LANG=en"});
    auto value = [&](const std::string &name) {
        // The '=' is part of what is compared, so a name that merely begins another does not
        // match; the first entry found wins.
        for (const auto &kv : env)
            if (kv.rfind(name + "=", 0) == 0)
                return kv.substr(name.size() + 1);
        return std::string("<unset>");
    };
    EXPECT_EQ(value("NODE_ROOT"), "/r");
    EXPECT_EQ(value("PATH").rfind("/r/bin:", 0), 0u);
    auto [preload, libraries] = preload_variable("/lib/libnodelog.so");
    EXPECT_EQ(value(preload), libraries);
    EXPECT_EQ(value("TZ"), "UTC");
    EXPECT_EQ(value("LANG"), "en");
    EXPECT_EQ(value("SON_MAC"), "aa");
    EXPECT_NE(value("ASAN_OPTIONS").find("verify_asan_link_order=0"), std::string::npos);

    // A library added to the node's preload follows the capture; no entry of its own.
    auto added = node_environment("/r", "/lib", {}, "/t/liba.so:/t/libb.so");
    auto [added_preload, added_libraries] = preload_variable("/lib/libnodelog.so:/t/liba.so:/t/libb.so");
    EXPECT_EQ(std::count(added.begin(), added.end(), added_preload + "=" + added_libraries), 1);
    // The same number of entries as without the addition shows that the extra libraries went into
    // the existing preload variable.
    EXPECT_EQ(added.size(), node_environment("/r", "/lib").size());

    ts::temp_folder folder("env");
    const std::string &dir = folder.path;
    std::string error;
    ASSERT_TRUE(make_node_folders(dir, {"var/www/firmware"}, error)) << error;
    EXPECT_TRUE(fs::is_directory(dir + "/etc/init.d"));
    EXPECT_TRUE(fs::is_directory(dir + "/var/www/firmware"));
    struct stat st;
    ASSERT_EQ(stat((dir + "/tmp").c_str(), &st), 0);
    // The mask drops the file type bits. The folder must be open to all with the sticky bit set,
    // so a umask such as 022 must not have trimmed the mode.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST(Hex, DigitsAndByteStrings)
{
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    for (char c : {'g', 'G', ':', ' ', '\0'})
        EXPECT_EQ(hex_digit_value(c), -1) << int(c);

    const uint8_t bytes[] = {0x00, 0x5e, 0xff, 0x10};
    EXPECT_EQ(hex_encode(bytes, sizeof bytes), "005eff10");
    std::string out = "x";
    ASSERT_TRUE(hex_decode("005EfF10", out));
    // Decoding appends: the "x" already there stays in front of the four bytes. The length 5 is
    // needed because of the zero byte inside.
    EXPECT_EQ(out, std::string("x\x00\x5e\xff\x10", 5));
    // An odd length or a wrong digit is refused as a whole: "005e0" holds two good bytes, but
    // neither is added.
    for (const char *bad : {"0", "0g", "zz00", "005e0"}) {
        std::string kept = "k";
        EXPECT_FALSE(hex_decode(bad, kept)) << bad;
        EXPECT_EQ(kept, "k") << bad;
    }
}
