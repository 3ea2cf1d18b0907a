// role_switch journals every call; on a node that asks for it, it stores the new role and
// restarts the node's mesh programs.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

const std::string cap_mac = "0A:1B:2C:3D:4E:5F";

// Includes the program name, so the same vector serves to run the tool and as the expected journal
// entry.
std::vector<std::string> switch_call(const std::string &ssid, const std::string &key)
{
    return {"role_switch", "-a", "set_role", "-r",    "re", "-s", ssid,
            "-k",          key,  "-m",       cap_mac, "-M", "wds"};
}

// A node with its configuration, and a relay stand-in: hivo_relay on PATH only journals that it
// was started.
void lay_out(ts::Node &node)
{
    node.install_tool("role_switch");
    node.install_tool("uci");
    // The starting values differ from those the switch writes, and cap_bh_mac is absent, so a
    // skipped uci set shows up in the later reads.
    node.write_file("/etc/config/wifi-system",
                    "config wifi-system\n\toption role 'init'\n\toption mode 'router'\n");
    node.write_file("/etc/config/wireless",
                    "config wifi-iface\n\toption ssid 'old'\n\toption key 'oldkey12'\n");
    // "$@" hands the arguments on unsplit, so the journal shows exactly how the relay was called.
    node.write_file("/bin/hivo_relay",
                    "#!/bin/sh\n'" + ts::bin("journal_call") + "' hivo_relay \"$@\"\n", 0755);
}

std::string uci_get(ts::Node &node, const std::string &key)
{
    std::string out = node.run({"uci", "get", key}).out;
    // Drops only the newline that ends the output, so the value itself is compared unchanged.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

}  // namespace

TEST(RoleSwitch, OnlyJournalsUnlessAsked)
{
    ts::Node node("role_switch");
    lay_out(node);
    // The key holds a space and shell characters, which must reach the journal as one unaltered
    // argument.
    auto r = node.run(switch_call("Mesh Net", "k3y; $(x)"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(node.calls("role_switch"),
              std::vector<std::vector<std::string>>({switch_call("Mesh Net", "k3y; $(x)")}));
    EXPECT_TRUE(node.calls("uci").empty());
    EXPECT_TRUE(node.calls("hivo_relay").empty());
}

TEST(RoleSwitch, RefusesCallsItDoesNotKnow)
{
    ts::Node node("role_switch");
    lay_out(node);
    // With the switch requested, only the refusal of the arguments keeps uci from being called.
    node.write_file("/etc/role_switch.apply", "");
    // In turn: no arguments, another action, no -m, a stray argument and an unknown option.
    for (const auto &argv : std::vector<std::vector<std::string>>{
             {"role_switch"},
             {"role_switch", "-a", "other", "-r", "re", "-s", "x", "-k", "y", "-m", cap_mac, "-M",
              "wds"},
             {"role_switch", "-a", "set_role", "-r", "re", "-s", "x", "-k", "y", "-M", "wds"},
             {"role_switch", "-a", "set_role", "-r", "re", "-s", "x", "-k", "y", "-m", cap_mac,
              "-M", "wds", "extra"},
             {"role_switch", "-a", "set_role", "-r", "re", "-s", "x", "-k", "y", "-m", cap_mac,
              "-Q", "wds"},
         }) {
        EXPECT_EQ(node.run(argv).status, 2);
    }
    // Refused calls are journaled too, because that happens before the arguments are parsed.
    EXPECT_EQ(node.calls("role_switch").size(), 5u);
    EXPECT_TRUE(node.calls("uci").empty());
}

TEST(RoleSwitch, WhenAskedStoresTheRoleAndRestartsTheMeshPrograms)
{
    // Each way of asking gets a fresh node, so neither can hide a failure of the other.
    for (bool by_variable : {false, true}) {
        ts::Node node("role_switch");
        lay_out(node);
        if (by_variable)
            node.set_env("ROLE_SWITCH_APPLY", "1");
        else
            node.write_file("/etc/role_switch.apply", "");
        // Running relay and reactor, as their pid files name them.
        pid_t relay = node.start({"sleep", "30"});
        // Both processes are started through this node, so the tool's ownership check lets it
        // signal them. They would sleep for about 30 seconds if left alone.
        pid_t reactor = node.start({"sleep", "31"});
        node.write_file("/var/run/yorvex_hivo_msg_server_pid", std::to_string(relay));
        node.write_file("/var/run/yorvex_hivo_msg_event_handler_pid", std::to_string(reactor));

        const std::string ssid = "it's \"my\" net", key = "k3y; $(id -u)";
        auto r = node.run(switch_call(ssid, key));
        EXPECT_EQ(r.status, 0) << r.err;
        // 128 + SIGTERM shows that the signal ended the process; a sleep that ran out would give
        // 0.
        EXPECT_EQ(node.wait(relay, 1000), 128 + SIGTERM);
        EXPECT_EQ(node.wait(reactor, 1000), 128 + SIGTERM);
        // The relay is started detached, so role_switch may return before the journal entry is
        // written.
        EXPECT_TRUE(ts::wait_until([&] { return node.calls("hivo_relay").size() == 1; }));
        EXPECT_EQ(node.calls("hivo_relay")[0], std::vector<std::string>({"hivo_relay"}));

        EXPECT_EQ(uci_get(node, "wifi-system.@wifi-system[0].role"), "re");
        EXPECT_EQ(uci_get(node, "wifi-system.@wifi-system[0].cap_bh_mac"), cap_mac);
        EXPECT_EQ(uci_get(node, "wifi-system.@wifi-system[0].mode"), "wds");
        EXPECT_EQ(uci_get(node, "wireless.@wifi-iface[0].ssid"), ssid);
        EXPECT_EQ(uci_get(node, "wireless.@wifi-iface[0].key"), key);
        // Committed: the configuration files themselves hold the new values.
        EXPECT_NE(node.read_file("/etc/config/wifi-system").find(cap_mac), std::string::npos);
        EXPECT_NE(node.read_file("/etc/config/wireless").find("k3y; $(id -u)"), std::string::npos);
    }
}

TEST(RoleSwitch, WithNoMeshProgramsRunningItStartsTheRelay)
{
    ts::Node node("role_switch");
    lay_out(node);
    // Any value but an empty one or "0" asks for the switch. With no pid files the pids read as 0,
    // which counts as already stopped.
    node.set_env("ROLE_SWITCH_APPLY", "yes");
    auto r = node.run(switch_call("Mesh", "key12345"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ts::wait_until([&] { return node.calls("hivo_relay").size() == 1; }));
    EXPECT_EQ(uci_get(node, "wifi-system.@wifi-system[0].role"), "re");
}

TEST(RoleSwitch, NeverSignalsAProcessOfAnotherNode)
{
    ts::Node node("role_switch");
    ts::Node other("role_switch-other");
    lay_out(node);
    node.set_env("ROLE_SWITCH_APPLY", "1");
    pid_t foreign = other.start({"sleep", "30"});
    // The pid file names a live process of the other node, as a stale file could after its number
    // was reused.
    node.write_file("/var/run/yorvex_hivo_msg_server_pid", std::to_string(foreign));
    auto r = node.run(switch_call("Mesh", "key12345"));
    // A foreign process counts as stopped, so the switch goes on without waiting for it and still
    // starts the relay.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ts::Node::alive(foreign));
    EXPECT_TRUE(ts::wait_until([&] { return node.calls("hivo_relay").size() == 1; }));
}
