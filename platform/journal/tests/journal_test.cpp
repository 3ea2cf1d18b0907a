/*
 * Checks the JSON quoting on its own, then journals two calls and reads them back through the test
 * node, so that escaping and parsing must agree.
 */
#include "journal.h"
#include "escape.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Journal, QuotesEveryTextAsJsonString)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"it's \"x\"", "\"it's \\\"x\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"line\nfeed\r\t", "\"line\\nfeed\\r\\t\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"$(rm -rf /); `x`", "\"$(rm -rf /); `x`\""},
    };
    for (const auto &[in, want] : cases)
        EXPECT_EQ(json_quoted(in), want);
}

TEST(Journal, AppendsOneObjectPerCall)
{
    ts::Node node("journal");
    // The calls below run inside the test process, so the node root has to come from its own
    // environment.
    setenv("NODE_ROOT", node.root().c_str(), 1);
    journal_call({"uci", "set", "wireless.x.ssid=a b;c"});
    journal_call({"rowctl"}, {{"stdin", "x\ny"}});
    unsetenv("NODE_ROOT");

    auto calls = node.journal();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["argv"][2].asString(), "wireless.x.ssid=a b;c");
    EXPECT_EQ(calls[1]["stdin"].asString(), "x\ny");
    // Selects by program: of the two journaled calls, only one is rowctl.
    EXPECT_EQ(node.calls("rowctl").size(), 1u);
}
