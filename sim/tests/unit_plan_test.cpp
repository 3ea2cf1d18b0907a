// The facts of the simulated nodes and the small parsers of meshsim.
#include "command_args.h"
#include "node_plan.h"

#include <gtest/gtest.h>

#include <set>

// The central node finds a joining node's row by the four characters at offsets 8 to 11 of its
// base MAC: they must name that node alone, among every MAC of every node.
TEST(MeshsimPlan, SearchTextOfEachNodeIsUnique)
{
    std::vector<node_plan> plans;
    for (int i = 0; i <= MAX_SATELLITES; ++i)
        plans.push_back(plan_node(i));
    std::set<std::string> serials, macs;
    for (const auto &p : plans) {
        ASSERT_EQ(p.base_mac.size(), 17u);
        std::string search = p.base_mac.substr(8, 4);
        for (const auto &other : plans) {
            if (other.index == p.index)
                continue;
            for (const auto &mac : {other.base_mac, other.mac_5g, other.mac_24g, other.mesh_mac})
                EXPECT_EQ(mac.find(search), std::string::npos) << p.name << " " << search << " in " << mac;
        }
        EXPECT_LE(p.serial.size(), 11u);
        EXPECT_TRUE(serials.insert(p.serial).second);
        for (const auto &mac : {p.base_mac, p.mac_5g, p.mac_24g, p.mesh_mac})
            EXPECT_TRUE(macs.insert(mac).second) << mac;
        for (const auto &c : p.clients) {
            EXPECT_TRUE(macs.insert(c.mac).second) << c.mac;
            for (char ch : c.mac)
                EXPECT_FALSE(ch >= 'A' && ch <= 'F') << "client MACs are reported in lower case: " << c.mac;
        }
    }
    EXPECT_EQ(plan_node(0).name, "cap");
    EXPECT_TRUE(plan_node(0).central);
    EXPECT_EQ(plan_node(12).name, "sat12");
}

TEST(MeshsimPlan, Versions)
{
    struct {
        const char *text, *older;
    } cases[] = {
        {"1.2.0.010", "1.2.0.009"}, {"1.2.1.000", "1.2.0.999"},
        {"2.0.0.000", "1.65535.65535.999"}, {"0.0.0.000", ""}, {"1.2.3", ""}, {"1.2.3.4x", ""},
        {"1.2.3.1000", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(older_version(c.text), c.older) << c.text;
    unsigned v[4];
    ASSERT_TRUE(parse_version("1.2.0.7", v));
    EXPECT_EQ(format_version(v), "1.2.0.007");
}

TEST(MeshsimArgs, CommandLines)
{
    command_args a({"sat1", "--timeout", "5", "--dir=/tmp/x", "-q", "--", "echo", "--dir", "y"},
                   {"--timeout", "--dir"}, {"-q"});
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.positional(), std::vector<std::string>{"sat1"});
    EXPECT_EQ(a.value("--dir"), "/tmp/x");
    EXPECT_TRUE(a.flag("-q"));
    EXPECT_TRUE(a.has_rest());
    EXPECT_EQ(a.rest(), (std::vector<std::string>{"echo", "--dir", "y"}));
    long t = 0;
    EXPECT_TRUE(a.number("--timeout", 1, 10, t));
    EXPECT_EQ(t, 5);

    struct {
        std::vector<std::string> words;
        const char *error;
    } bad[] = {
        {{"--timeout"}, "option --timeout needs a value"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"-q=1"}, "unknown option -q=1"},
    };
    for (const auto &b : bad) {
        command_args c(b.words, {"--timeout"}, {"-q"});
        EXPECT_EQ(c.error(), b.error);
    }
    for (const char *n : {"", "-1", "11", "1x", " 3", "99999999999999999999"}) {
        command_args c({"--timeout", n}, {"--timeout"}, {});
        long out = 0;
        EXPECT_FALSE(c.number("--timeout", 0, 10, out)) << n;
    }
}
