// The handlers run every command, the store tools included, through the runner of their
// context, in the order of the design; a recording runner stands in for the programs.
#include "dispatch.h"
#include "payloads.h"
#include "recording_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using words = std::vector<std::string>;

// SENDER and SENDER_TEXT are one address in two forms: the raw bytes go into the message header,
// the text is what the sender check compares and queries with. Change both together.
const uint8_t SENDER[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
const char SENDER_TEXT[] = "AA:BB:CC:DD:EE:01";
// The same string is the key into runner.outputs and the single word of the expected call, so it
// must match the reactor's command character for character.
const char CAP_BH_READ[] = "uci get wifi-system.@wifi-system[0].cap_bh_mac 2>/dev/null";

class ReactorRunner : public ::testing::Test {
protected:
    // The process id in the directory name keeps test processes that run at the same time out of
    // each other's root.
    void SetUp() override
    {
        // Nothing of a real node is reached: answers to the sender would go to this root.
        root = std::filesystem::temp_directory_path() /
               ("reactor-runner-" + std::to_string(getpid()));
        std::filesystem::create_directories(root);
        setenv("NODE_ROOT", root.c_str(), 1);
        // The context holds only a pointer to the runner. Both are members of the fixture, which
        // gtest builds anew for each test, so a test starts with no recorded calls.
        ctx.commands = &runner;
    }
    void TearDown() override
    {
        unsetenv("NODE_ROOT");
        std::filesystem::remove_all(root);
    }

    // Lays a record out as it comes off the socket: type, len, header, payload. T must be plain
    // bytes and fit in an event_record behind the 8 leading bytes and the header.
    template <typename T>
    void receive(uint32_t ftype, uint32_t atype, const T &payload)
    {
        uint8_t raw[sizeof(event_record)] = {};
        // len counts the header and the payload, but not the 8 bytes of type and len before them.
        uint32_t type = HIVO_EVENT_MESSAGE, len = sizeof(hivo_header) + sizeof payload;
        std::memcpy(raw, &type, 4);
        std::memcpy(raw + 4, &len, 4);
        hivo_header h;
        std::memcpy(h.mac, SENDER, 6);
        h.ftype = ftype;
        h.atype = atype;
        std::memcpy(raw + 8, &h, sizeof h);
        std::memcpy(raw + 8 + sizeof h, &payload, sizeof payload);
        event_record record;
        handle_received(ctx, raw, record);
    }

    std::filesystem::path root;
    recording_runner runner;
    reactor_context ctx;
};

TEST_F(ReactorRunner, SetHostnameOnASatelliteRunsItsThreeCommandsAfterTheSenderCheck)
{
    set_text(ctx.identity.role, "re");
    // The stored address equals the sender's, so the check passes and the commands after it run.
    runner.outputs[CAP_BH_READ] = SENDER_TEXT;
    action_set_hostname order{};
    // The quote and the $( ) must reach uci unchanged inside one argument word, where no shell
    // expands them.
    set_text(order.hostname, "new'host $(reboot)");
    receive(HIVO_ACTION, ACTION_SET_HOSTNAME, order);
    EXPECT_EQ(runner.calls,
              (std::vector<words>{{CAP_BH_READ},
                                  {"uci", "set", "system.@system[0].hostname=new'host $(reboot)"},
                                  {"uci commit system"},
                                  {"/etc/init.d/system", "reload"}}));
}

TEST_F(ReactorRunner, OrdersFromOutsideTheMeshRunOnlyTheSenderCheck)
{
    struct role_case {
        const char *role;
        words check;
    };
    const role_case cases[] = {
        {"re", {CAP_BH_READ}},
        {"cap", {"rowctl", "select", "satellites", "-c", "serial_no", "-w",
                 "mac_bh='AA:BB:CC:DD:EE:01'"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.role);
        runner.calls.clear();
        set_text(ctx.identity.role, c.role);
        runner.outputs[CAP_BH_READ] = "11:22:33:44:55:66";  // another central node
        receive(HIVO_ACTION, ACTION_FACTORY_RESET, action_set_hostname{});
        EXPECT_EQ(runner.calls, std::vector<words>{c.check});
    }
}

TEST_F(ReactorRunner, NodeLeaveDeletesOnlyTheSendersRow)
{
    set_text(ctx.identity.role, "cap");
    info_node_leave leave{};
    set_text(leave.serial, "S0'1");
    receive(HIVO_INFO, INFO_NODE_LEAVE, leave);
    EXPECT_EQ(runner.calls,
              (std::vector<words>{{"rowctl", "select", "satellites", "-c", "mac_bh", "-w",
                                   "serial_no='S0''1'"},
                                  {"rowctl", "delete", "satellites", "-w",
                                   "serial_no='S0''1' AND mac_bh='AA:BB:CC:DD:EE:01'"}}));
}

}  // namespace
