// The report handler as a service written in C calls it (info_msg.h): a C program, the
// library's globals, 1488-byte units with the sender's MAC, on a central node with the real
// store and Redis.
#include "log_lines.h"
#include "payloads.h"
#include "report_support.h"

#include <gtest/gtest.h>

namespace {

using strings = std::vector<std::string>;

const uint8_t SENDER[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5a};
const uint8_t STRANGER[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

// A unit as the reactor forwards it: the sender, the type, the payload, zeros to 1488 bytes.
std::string unit(const uint8_t *sender, uint32_t atype, const void *payload, size_t size)
{
    std::string u(HIVO_DATA_SIZE, '\0');
    hivo_header h;
    std::memcpy(h.mac, sender, 6);
    h.ftype = HIVO_INFO;
    h.atype = atype;
    std::memcpy(u.data(), &h, sizeof h);
    std::memcpy(u.data() + sizeof h, payload, size);
    return u;
}

class InfoMsgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        r.node.install_tool("info_service_c", INFO_SERVICE_C);
        r.sql("INSERT INTO satellites (id, serial_no, status, mac_bh) VALUES "
              "(1, 'SN1', 1, '02:11:22:33:44:5A'), (2, 'SN2', 1, '02:11:22:33:44:5B');");
    }

    ts::Result serve(const std::string &units, const std::string &mode = "1")
    {
        return r.node.run({"info_service_c", mode, "1", "2", "3", "4", "7",
                           std::to_string(r.redis.port())},
                          units);
    }

    rs::report_node r;
};

TEST_F(InfoMsgTest, ACServiceHandsUnitsToTheHandlerWithTheGlobals)
{
    hivo_payload status;
    set_text(status.status.serial, "SN1");
    set_text(status.status.ip, "192.168.1.5");
    status.status.fw_major = 1, status.status.fw_minor = 2, status.status.fw_patch = 3;
    status.status.fw_build = 4;
    status.status.wifi_conf_ver = 6;  // the service's settings version is 7: a push
    hivo_payload radios;
    set_text(radios.radios.serial, "SN1");
    radios.radios.count = 1;
    radio_entry e{};
    e.band = 2;
    set_text(e.mac, "02:11:22:33:44:02");
    e.upload = 5, e.download = 7;
    std::memcpy(radios.bytes + RADIOS_HEAD, &e, sizeof e);
    // The same status report of SN2 from SN1's node: not its row.
    hivo_payload other = status;
    set_text(other.status.serial, "SN2");

    std::string units = unit(SENDER, INFO_NODE_STATUS, &status, sizeof status.status) +
                        unit(SENDER, INFO_NODE_RADIOS, &radios, RADIOS_HEAD + RADIOS_ENTRY) +
                        unit(SENDER, INFO_NODE_STATUS, &other, sizeof other.status);
    auto res = serve(units);
    ASSERT_EQ(res.status, 0) << res.err;
    // The bridge read on first use, through the library's global.
    EXPECT_EQ(res.out, "bridge=br_lan\n");

    EXPECT_EQ(r.sql("SELECT status || '|' || ip || '|' || fw_ver || '|' || mac_addrs FROM "
                    "satellites WHERE id = 1;"),
              "3|192.168.1.5|1.2.3.004|{\"wifi0\":\"02:11:22:33:44:02\"}");
    EXPECT_EQ(r.sql("SELECT status || '|' || ip FROM satellites WHERE id = 2;"), "1|");
    // Mode 1 from `dest`: the report cache; the settings version from `wifi_conf_ver`: one push.
    rs::redis_probe probe(r.redis.port());
    EXPECT_EQ(probe.hget(0, "hivos", "SN1"),
              "{\"wifi0\":{\"upload\":\"5\",\"download\":\"7\"},\"status\":3,\"fw_upgrade_status\":0}");
    EXPECT_EQ(r.calls("hivo_send"), (std::vector<strings>{{"hivo_send", "-f", "2", "-a", "0", "-b"}}));
    EXPECT_EQ(r.node.log_matching("Drop the status report of SN2 from 02:11:22:33:44:5A: the row "
                                  "of SN2 belongs to 02:11:22:33:44:5B").size(),
              1u);
}

TEST_F(InfoMsgTest, EntriesAreReadWithinTheUnitsPayloadOnly)
{
    // A client list whose count claims more entries than a unit holds: only the 48 that fit
    // in its 1474 payload bytes are read.
    hivo_payload clients;
    set_text(clients.clients.serial, "SN1");
    clients.clients.band = 0;  // wired: no cache, no uci
    clients.clients.count = 1000;
    for (int i = 0; i < 48; ++i) {
        client_entry c{};
        set_text(c.mac, "aa:00:00:00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        std::memcpy(clients.bytes + CLIENTS_HEAD + i * CLIENTS_ENTRY, &c, sizeof c);
    }
    auto res = serve(unit(SENDER, INFO_NODE_CLIENTS, &clients, sizeof clients.bytes), "0");
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients WHERE satellite_id = 1;"), "48");
    EXPECT_EQ(r.node.log_matching("The client report of SN1 counts 1000 entries, 48 arrived").size(), 1u);

    // A stranger's report and a mode other than 0 and 1 change nothing.
    r.clear_journal();
    auto quiet = serve(unit(STRANGER, INFO_NODE_CLIENTS, &clients, sizeof clients.bytes), "2");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(r.calls("sqlite3").size() + r.calls("rowctl").size(), 0u);
    auto refused = serve(unit(STRANGER, INFO_NODE_CLIENTS, &clients, sizeof clients.bytes), "0");
    ASSERT_EQ(refused.status, 0) << refused.err;
    EXPECT_EQ(r.calls("sqlite3").size(), 0u);
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients;"), "48");
}

}  // namespace
