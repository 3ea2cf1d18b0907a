// boardinfo answers from the node's board facts file and journals every call.
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh fixture and so a node of its own: no board facts file is present until
// the test writes one, and the journal holds that test's calls alone.
class BoardinfoTest : public ::testing::Test {
protected:
    void SetUp() override { node.install_tool("boardinfo"); }
    ts::Node node{"boardinfo"};
};

TEST_F(BoardinfoTest, PrintsTheValueOfAKey)
{
    // VERSION ends in CRLF, yet the carriage return must not reach the output. ODD shows that the
    // first '=' ends the key: "ODD=a=b" gives "a=b".
    node.write_file("/etc/boardinfo", "# board facts\nSERNO=SN0123456789\nMN=Hive X1\n"
                                      "VERSION=1.2.3.004\r\nBMAC=AA:BB:CC:00:11:22\nODD=a=b\n");
    struct {
        const char *key, *out;
    } cases[] = {{"SERNO", "SN0123456789\n"},  {"MN", "Hive X1\n"},  {"VERSION", "1.2.3.004\n"},
                 {"BMAC", "AA:BB:CC:00:11:22\n"}, {"ODD", "a=b\n"}};
    for (const auto &c : cases) {
        auto r = node.run({"boardinfo", c.key});
        EXPECT_EQ(r.status, 0) << c.key;
        EXPECT_EQ(r.out, c.out) << c.key;
    }
    auto all = node.run({"boardinfo"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, "SERNO=SN0123456789\nMN=Hive X1\nVERSION=1.2.3.004\nBMAC=AA:BB:CC:00:11:22\n"
                       "ODD=a=b\n");
    auto calls = node.calls("boardinfo");
    // Five calls with a key and one without make 6.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"boardinfo", "SERNO"}));
}

TEST_F(BoardinfoTest, MissingKeyOrFileFails)
{
    // Runs before any facts file is written, so reading the file fails, not finding the key.
    auto r = node.run({"boardinfo", "SERNO"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot read /etc/boardinfo"), std::string::npos) << r.err;

    node.write_file("/etc/boardinfo", "SERNO=S1\n");
    r = node.run({"boardinfo", "SERN"});  // a prefix of a key is no key
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "boardinfo: SERN not found\n");
    // Two arguments make argc 3, which is refused before the file is read.
    EXPECT_EQ(node.run({"boardinfo", "A", "B"}).status, 1);
}

}  // namespace
