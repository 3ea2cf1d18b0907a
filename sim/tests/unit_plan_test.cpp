// The facts of the simulated nodes and the small parsers of meshsim.
#include "command_args.h"
#include "node_plan.h"
#include "satellite_rows.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>

// The central node finds a joining node's row by the four characters at offsets 8 to 11 of its
// base MAC: they must name that node alone, among every MAC of every node.
TEST(MeshsimPlan, SearchTextOfEachNodeIsUnique)
{
    std::vector<node_plan> plans;
    // The bound is included because index 0 is the central node and the satellites start at 1.
    for (int i = 0; i <= MAX_SATELLITES; ++i)
        plans.push_back(plan_node(i));
    std::set<std::string> serials, macs;
    for (const auto &p : plans) {
        ASSERT_EQ(p.base_mac.size(), 17u);
        // For 02:5E:00:11:00:00 this is ":11:". With both colons in it, the text can match only a
        // whole octet.
        std::string search = p.base_mac.substr(8, 4);
        for (const auto &other : plans) {
            if (other.index == p.index)
                continue;
            // find() looks at every position, not just offset 8, so the text must not turn up in
            // any other octet either.
            for (const auto &mac : {other.base_mac, other.mac_5g, other.mac_24g, other.mesh_mac})
                EXPECT_EQ(mac.find(search), std::string::npos) << p.name << " " << search << " in " << mac;
        }
        EXPECT_LE(p.serial.size(), 11u);
        EXPECT_TRUE(serials.insert(p.serial).second);
        // insert() reports false for a value already present. The set is shared by the nodes and
        // their clients, so no address may occur twice in the whole mesh.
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

namespace {

uint32_t ipv4(const std::string &text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &a), 1) << text;
    return ntohl(a.s_addr);
}

// Every node place of the plan: the satellites up to the cap and the stranger's place.
std::vector<node_plan> whole_plan()
{
    std::vector<node_plan> plans;
    for (int i = 0; i <= MAX_SATELLITES; ++i)
        plans.push_back(plan_node(i));
    return plans;
}

// The `satellites` rows as `rowctl select satellites -c id,serial_no,mac_bh,mac_addrs` prints
// them: the central node's with its radio MACs, the first `joined` satellites' with theirs (as
// their radio reports leave them), the others' as the node set-up made them.
std::string select_output(const std::vector<node_plan> &plans, int joined)
{
    std::string out;
    for (const auto &p : plans) {
        bool claimed = p.central || p.index <= joined;
        out += "id = " + std::to_string(p.index + 1) + "\n";
        out += "serial_no = " + (claimed ? p.serial : std::string()) + "\n";
        out += "mac_bh = " + (claimed ? p.mesh_mac : std::string()) + "\n";
        out += "mac_addrs = " +
               (claimed ? R"({"wifi0":")" + p.mac_5g + R"(","wifi1":")" + p.mac_24g + R"(","wifi2":""})"
                        : R"({"bmac":")" + p.base_mac + R"("})") +
               "\n";
    }
    return out;
}

}  // namespace

// At the cap every node, client and address is unique, and the addresses of a mesh lie in its
// LAN: the /24 of small meshes while they fit it, the /22 beyond.
TEST(MeshsimPlan, UniqueAtTheCap)
{
    std::vector<node_plan> plans = whole_plan();
    std::set<std::string> macs, searches, addresses, names, hostnames;
    for (const auto &p : plans) {
        EXPECT_TRUE(names.insert(p.name).second) << p.name;
        EXPECT_TRUE(hostnames.insert(p.hostname).second) << p.hostname;
        EXPECT_TRUE(searches.insert(p.base_mac.substr(8, 4)).second) << p.name;
        EXPECT_TRUE(addresses.insert(p.ip).second) << p.name << " " << p.ip;
        for (const auto &c : p.clients) {
            EXPECT_TRUE(addresses.insert(c.ip).second) << p.name << " " << c.hostname << " " << c.ip;
            EXPECT_TRUE(macs.insert(c.mac).second) << c.mac;
        }
        EXPECT_EQ(p.clients.size(), p.central ? 0u : p.index == 1 ? 3u : 2u) << p.name;
    }
    EXPECT_EQ(searches.size(), static_cast<size_t>(MAX_SATELLITES + 1));
    // Each mesh of 1 + N nodes (and the stranger beside one) inside the netmask of its size.
    for (int highest = 0; highest <= MAX_SATELLITES; ++highest) {
        uint32_t mask = ipv4(lan_netmask_for(highest));
        uint32_t net = ipv4(plan_node(0).ip) & mask;
        for (int i = 0; i <= highest; ++i) {
            node_plan p = plan_node(i);
            std::vector<std::string> ips{p.ip};
            for (const auto &c : p.clients)
                ips.push_back(c.ip);
            for (const auto &ip : ips) {
                uint32_t a = ipv4(ip);
                ASSERT_EQ(a & mask, net) << p.name << " " << ip << " in a mesh up to " << highest;
                EXPECT_NE(a & ~mask, 0u) << ip;
                EXPECT_NE(a & ~mask, ~mask) << ip << " is the broadcast address";
                EXPECT_NE(a & 0xFFu, 0u) << ip;
                EXPECT_NE(a & 0xFFu, 0xFFu) << ip;
            }
        }
    }
    EXPECT_STREQ(lan_netmask_for(52), "255.255.255.0");
    EXPECT_STREQ(lan_netmask_for(53), "255.255.252.0");
}

// Small meshes keep the numbering their recorded runs and scenarios know.
TEST(MeshsimPlan, SmallMeshesKeepTheirNumbers)
{
    struct {
        int index;
        const char *base_mac, *mesh_mac, *ip, *first_client;
    } cases[] = {
        {0, "02:5E:00:10:00:00", "02:5E:00:10:00:03", "192.168.1.1", nullptr},
        {1, "02:5E:00:11:00:00", "02:5E:00:11:00:03", "192.168.1.2", "192.168.1.100"},
        {2, "02:5E:00:12:00:00", "02:5E:00:12:00:03", "192.168.1.3", "192.168.1.103"},
        {52, "02:5E:00:44:00:00", "02:5E:00:44:00:03", "192.168.1.53", "192.168.1.253"},
        {64, "02:5E:00:50:00:00", "02:5E:00:50:00:03", "192.168.1.65", "192.168.2.23"},
        {77, "02:5E:00:5D:00:00", "02:5E:00:5D:00:03", "192.168.1.78", "192.168.2.49"},
        {78, "02:5E:00:5F:00:00", "02:5E:00:5F:00:03", "192.168.1.79", "192.168.2.51"},
        {238, "02:5E:00:FF:00:00", "02:5E:00:FF:00:03", "192.168.0.140", "192.168.3.117"},
        {239, "02:5E:00:01:00:00", "02:5E:00:01:00:03", "192.168.0.141", "192.168.3.119"},
        {250, "02:5E:00:0C:00:00", "02:5E:00:0C:00:03", "192.168.0.152", "192.168.3.141"},
    };
    for (const auto &c : cases) {
        node_plan p = plan_node(c.index);
        EXPECT_EQ(p.base_mac, c.base_mac) << p.name;
        EXPECT_EQ(p.mesh_mac, c.mesh_mac) << p.name;
        EXPECT_EQ(p.ip, c.ip) << p.name;
        if (c.first_client != nullptr) {
            ASSERT_FALSE(p.clients.empty());
            EXPECT_EQ(p.clients[0].ip, c.first_client) << p.name;
        }
    }
    EXPECT_EQ(plan_node(1).clients[2].ip, "192.168.1.102");
    EXPECT_EQ(plan_node(52).clients[1].ip, "192.168.1.254");
    EXPECT_EQ(plan_node(3).clients[0].upload, 1200u * 0x13);
}

// The central node's rule (satellite_rows.h) on the rows of a whole mesh at the cap: each node's
// search text finds its own row and no other, before and after its neighbours joined; and, read
// as the plain text search of a row's line, it stands in that one line only.
TEST(MeshsimPlan, SearchTextFindsItsOwnRowOnly)
{
    std::vector<node_plan> plans = whole_plan();
    for (int joined : {0, MAX_SATELLITES / 2, MAX_SATELLITES}) {
        std::string out = select_output(plans, joined);
        std::vector<satellite_row> rows = parse_satellite_rows(out);
        ASSERT_EQ(rows.size(), plans.size());
        for (const auto &p : plans) {
            if (p.central)
                continue;
            std::string own = std::to_string(p.index + 1);
            // A node that joined already finds its own row again by its backhaul MAC.
            row_choice choice = choose_row(rows, p.base_mac, p.mesh_mac);
            ASSERT_NE(choice.row, nullptr) << p.name << " after " << joined;
            EXPECT_EQ(choice.row->id, own) << p.name << " after " << joined;
            // Any other sender finds that row (free, it may take it; claimed, it is refused)
            // and never another node's.
            choice = choose_row(rows, p.base_mac, "02:00:00:00:00:01");
            const satellite_row *found = choice.row ? choice.row : choice.claimed;
            ASSERT_NE(found, nullptr) << p.name;
            EXPECT_EQ(found->id, own) << p.name << " after " << joined;
            std::string search(row_search_text(p.base_mac));
            size_t lines = 0, at = 0;
            std::string last_id;
            for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
                std::string line = out.substr(at, end - at);
                if (line.rfind("id = ", 0) == 0)
                    last_id = line.substr(5);
                else if (line.rfind("mac_addrs = ", 0) == 0 && line.find(search) != std::string::npos) {
                    ++lines;
                    EXPECT_EQ(last_id, own) << p.name << " " << search << " in " << line;
                }
            }
            EXPECT_EQ(lines, 1u) << p.name << " after " << joined;
        }
    }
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
    // Parsing accepts a last part without leading zeros; formatting pads it to three digits.
    ASSERT_TRUE(parse_version("1.2.0.7", v));
    EXPECT_EQ(format_version(v), "1.2.0.007");
}

TEST(MeshsimArgs, CommandLines)
{
    // The first list names options that take a value, the second plain flags. A value may follow
    // as the next word or after "=". Everything after "--" goes to rest() untouched, so the second
    // --dir does not replace /tmp/x.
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

    // A flag given a value is reported as unknown, with the whole word in the message.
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
    // Refused in turn: no digits, below the range, above it, a trailing letter, a leading space
    // although 3 is in range, and a number too large for a long.
    for (const char *n : {"", "-1", "11", "1x", " 3", "99999999999999999999"}) {
        command_args c({"--timeout", n}, {"--timeout"}, {});
        long out = 0;
        EXPECT_FALSE(c.number("--timeout", 0, 10, out)) << n;
    }
}
