// The report handler reaches the programs and Redis only through the services of its
// context, in the order of the design; recording services stand in for both.
#include "node_report.h"
#include "payloads.h"
#include "recording_runner.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using words = std::vector<std::string>;

// The address handed to the handler as the sender of both messages; none of the texts expected
// below contains it.
const uint8_t SENDER[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5a};

// Stands in for both sides of the handler's outside world. The four methods that start programs
// forward to one recording_runner, so their calls share a single list in the order made, while
// Redis calls are kept in a list of their own. The relative order of a program and a Redis call is
// therefore not recorded.
struct recording_services : report_services {
    recording_runner commands;
    std::vector<words> redis_calls;
    // The database is not part of the lookup, so the same key and field get the same text in every
    // database.
    std::map<std::string, std::string> redis_texts;  // "KEY FIELD" of an HGET -> value

    int run_line(const char *c, char *out, unsigned size) override
    {
        return commands.run_line(c, out, size);
    }
    int run_quiet(const char *c) override { return commands.run_quiet(c); }
    int run_argv(const words &argv, char *out, unsigned size, bool background) override
    {
        return commands.run_argv(argv, out, size, background);
    }
    std::string output(const words &argv, size_t room, int *status) override
    {
        return commands.output(argv, room, status);
    }
    redis_answer redis(uint16_t db, const words &w) override
    {
        words call = w;
        // The database number goes in front of the words, so one comparison covers both: an HGET
        // on database 2 is kept as {"2", "HGET", key, field}.
        call.insert(call.begin(), std::to_string(db));
        redis_calls.push_back(call);
        redis_answer a;
        // A pair that was not prepared yields an empty text, because operator[] inserts an empty
        // string for it.
        if (w[0] == "HGET")
            a.text = redis_texts[w[1] + " " + w[2]];
        if (w[0] == "ZRANGE")
            a.members = {"192.168.1.20", "192.168.1.21"};
        return a;
    }
};

class ReportServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx.services = &services;
        ctx.fw_ver[0] = 1, ctx.fw_ver[1] = 2, ctx.fw_ver[2] = 3, ctx.fw_ver[3] = 4;
        ctx.wifi_conf_ver = 7;
    }

    // The programs started, each with its first argument.
    std::vector<std::string> programs() const
    {
        std::vector<std::string> names;
        // A call of a single word has no c[1] to read and is listed by its name alone.
        for (const auto &c : services.commands.calls)
            names.push_back(c.size() > 1 ? c[0] + " " + c[1] : c[0]);
        return names;
    }

    recording_services services;
    report_context ctx;
};

TEST_F(ReportServices, StatusReportAtTheCentralVersionsUpdatesItsRowTwice)
{
    info_node_status s{};
    s.status_age = 100;
    s.wifi_conf_ver = 7;
    s.fw_major = 1, s.fw_minor = 2, s.fw_patch = 3, s.fw_build = 4;
    set_text(s.serial, "SN'1");
    set_text(s.ip, "192.168.1.23");
    s.rssi = -61;
    const hivo_msg_type type{HIVO_INFO, INFO_NODE_STATUS};
    services.commands.outputs["rowctl select satellites -c mac_bh -w serial_no = 'SN''1'"] =
        "mac_bh = 02:11:22:33:44:5a";
    handle_info_msg(ctx, &type, &s, SENDER, sizeof s);

    auto calls = services.commands.calls;
    ASSERT_EQ(calls.size(), 3u);
    // The row is the sender's (its MAC compared without regard to case).
    EXPECT_EQ(calls[0], (words{"rowctl", "select", "satellites", "-c", "mac_bh", "-w",
                               "serial_no = 'SN''1'"}));
    calls.erase(calls.begin());
    EXPECT_EQ(words(calls[0].begin(), calls[0].begin() + 5),
              (words{"rowctl", "update", "satellites", "-w",
                     "status <> 0 AND status <> 3 AND serial_no = 'SN''1'"}));
    EXPECT_EQ(calls[1][4], "status <> 0 AND serial_no = 'SN''1'");
    EXPECT_EQ(calls[1][6], "fw_ver = '1.2.3.004', fw_upgrade_status = '0', fw_error_code = '0', "
                           "ip = '192.168.1.23', upnode_rssi = -61");
    EXPECT_TRUE(services.redis_calls.empty());
}

TEST_F(ReportServices, ClientReportInModeOneReadsTheAddressCacheAndFillsTheReportCache)
{
    ctx.dest = 1;
    std::vector<uint8_t> p(CLIENTS_HEAD + CLIENTS_ENTRY, 0);
    info_node_clients head{};
    set_text(head.serial, "SN1");
    head.band = 1;
    head.vlan = 1;
    head.count = 1;
    std::memcpy(p.data(), &head, CLIENTS_HEAD);
    client_entry e{};
    set_text(e.mac, "aa:bb:cc:dd:ee:01");
    e.upload = 100, e.download = 200;
    std::memcpy(p.data() + CLIENTS_HEAD, &e, sizeof e);
    services.commands.outputs["uci get wireless.vap1.ssid"] = "Home";
    services.commands.outputs["rowctl select satellites -c mac_bh -w serial_no = 'SN1'"] =
        "mac_bh = 02:11:22:33:44:5A";
    services.redis_texts["aa:bb:cc:dd:ee:01_1_dhcp hostname"] = "laptop";
    services.redis_texts["aa:bb:cc:dd:ee:01_1_dhcp ip"] = "192.168.1.20";

    const hivo_msg_type type{HIVO_INFO, INFO_NODE_CLIENTS};
    handle_info_msg(ctx, &type, p.data(), SENDER, p.size());

    EXPECT_EQ(programs(), (std::vector<std::string>{"rowctl select", "uci get", "sqlite3 -cmd",
                                                    "sqlite3 -cmd", "rowctl update",
                                                    "sqlite3 -cmd", "sqlite3 -cmd",
                                                    "sqlite3 -cmd"}));
    const std::string update = services.commands.calls[5].back();
    EXPECT_NE(update.find("connect_iface = 'VAP1-Home-2.4Ghz'"), std::string::npos) << update;
    EXPECT_NE(update.find("ip = '192.168.1.20,192.168.1.21'"), std::string::npos) << update;
    // The time the client's field was written, for its expiry.
    ASSERT_EQ(services.redis_calls.size(), 9u);
    const std::string now = services.redis_calls[7].at(3);
    EXPECT_LE(std::abs(std::stoll(now) - static_cast<long long>(std::time(nullptr))), 5);
    EXPECT_EQ(services.redis_calls,
              (std::vector<words>{
                  {"2", "HGET", "aa:bb:cc:dd:ee:01_1_dhcp", "hostname"},
                  {"2", "HGET", "aa:bb:cc:dd:ee:01_1_ip", "ip"},
                  {"2", "HGET", "aa:bb:cc:dd:ee:01_1_dhcp", "ip"},
                  {"3", "ZADD", "aa:bb:cc:dd:ee:01", "0", "192.168.1.20"},
                  {"3", "EXPIRE", "aa:bb:cc:dd:ee:01", "30"},
                  {"3", "ZRANGE", "aa:bb:cc:dd:ee:01", "0", "-1"},
                  {"0", "HSET", "clients", "aa:bb:cc:dd:ee:01",
                   "{\"upload\":\"100\",\"download\":\"200\"}"},
                  {"0", "ZADD", "clients_seen", now, "aa:bb:cc:dd:ee:01"},
                  {"0", "ZRANGEBYSCORE", "clients_seen", "-inf",
                   std::to_string(std::stoll(now) - REPORT_CACHE_TTL), "LIMIT", "0", "256"},
              }));
}

}  // namespace
