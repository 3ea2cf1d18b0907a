/*
 * Checks the exact text that the logging macros and the hex dumps leave in a node's log. The
 * fixture points NODE_ROOT at a fresh node and opens the log, a test writes its records, and the
 * node object reads them back. Tests compare either whole records or, through messages(), the part
 * behind the process id.
 */
#include "hivo_log.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

static constexpr const char log_module[] = "hivo_test";

namespace {

// The messages (after "IDENT[PID]: ") of the records of a node's log.
std::vector<std::string> messages(const ts::Node &node)
{
    // The cut is at the first "]: ", so the same characters later in a message stay.
    std::vector<std::string> out;
    for (const auto &line : node.log())
        out.push_back(line.substr(line.find("]: ") + 3));
    return out;
}

class Logged : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("NODE_ROOT", node.root().c_str(), 1);
        open_log("hivo_test");
    }
    void TearDown() override
    {
        close_log();
        unsetenv("NODE_ROOT");
    }
    ts::Node node{"log"};
};

}  // namespace

TEST_F(Logged, PrefixesCarryModuleFunctionAndLine)
{
    // LOG_E must stay on the very next line and LOG_I right after it, or the expected line numbers
    // are wrong.
    int line = __LINE__ + 1;
    LOG_E("Bad value %d\n", 5);
    LOG_I("Started\r\n");
    LOG_RAW("raw");
    auto lines = node.log();
    ASSERT_EQ(lines.size(), 3u);
    std::string pid = std::to_string(getpid());
    EXPECT_EQ(lines[0], "<11> hivo_test[" + pid + "]: [hivo_test] [E] TestBody:" +
                            std::to_string(line) + " Bad value 5");
    EXPECT_EQ(lines[1], "<14> hivo_test[" + pid + "]: [hivo_test] [I] TestBody:" +
                            std::to_string(line + 1) + " Started\\r");
    // The final line feed is dropped from a record; a message without one is marked with \c.
    EXPECT_EQ(lines[2], "<13> hivo_test[" + pid + "]: raw\\c");
}

TEST_F(Logged, DumpHexNumbersLinesOfSixteen)
{
    unsigned char data[17];
    // The cast wraps the last value: 0xF0 + 16 = 0x100 becomes 00.
    for (int i = 0; i < 17; ++i)
        data[i] = static_cast<unsigned char>(0xF0 + i);
    dump_hex(data, 17);
    dump_hex(data, 0);
    EXPECT_EQ(messages(node),
              (std::vector<std::string>{
                  "[001] F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ",
                  "[002] 00 ",
              }));
}

TEST_F(Logged, DumpHexColonCutsPiecesOfThirtyTwoBytes)
{
    unsigned char data[40];
    for (int i = 0; i < 40; ++i)
        data[i] = static_cast<unsigned char>(i);
    dump_hex_colon(data, 40);
    auto m = messages(node);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0], "len=40, Data:[");
    // 32 bytes take 64 digits and 31 colons. Byte 28 starts at 28 * 3 = 84.
    EXPECT_EQ(m[1].size(), 95u);
    EXPECT_EQ(m[1].substr(0, 12), "00:01:02:03:");
    EXPECT_EQ(m[1].substr(84), "1c:1d:1e:1f");
    EXPECT_EQ(m[2], "20:21:22:23:24:25:26:27");
    EXPECT_EQ(m[3], "]");
}

TEST_F(Logged, DumpHexColonShowsAtMost1482Bytes)
{
    std::vector<unsigned char> data(1600, 0xab);
    dump_hex_colon(data.data(), static_cast<unsigned>(data.size()));
    auto m = messages(node);
    EXPECT_EQ(m.front(), "len=1600, Data:[");
    size_t shown = 0;
    // Skips the opening and closing records. A piece of n bytes has 3n - 1 characters, hence (size
    // + 1) / 3.
    for (size_t i = 1; i + 1 < m.size(); ++i)
        shown += (m[i].size() + 1) / 3;
    EXPECT_EQ(shown, 1482u);
    EXPECT_EQ(m.back(), "]");
}
