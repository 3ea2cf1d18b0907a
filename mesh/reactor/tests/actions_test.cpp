// Node actions, carried out on a satellite for orders of its central node.
#include "payloads.h"
#include "reactor_node.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace rt;

namespace {

action_run_command run_request(int32_t pid, int32_t status_only, const std::string &command)
{
    action_run_command r{};
    r.requester_pid = pid;
    r.status_only = status_only;
    set_text(r.command, command);
    return r;
}

action_command_result result(int32_t pid, int32_t status, const std::string &output)
{
    action_command_result r{};
    r.requester_pid = pid;
    r.status = status;
    set_text(r.output, output);
    return r;
}

// Whether process `pid` has the file `path` open.
bool holds_open(pid_t pid, const std::string &path)
{
    std::error_code ec;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // With the error codes, a process that is already gone gives an empty loop and a descriptor
    // closed meanwhile gives an empty path, so both count as not open instead of throwing.
    for (const auto &fd : std::filesystem::directory_iterator(fds, ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(fd.path(), link_ec) == path)
            return true;
    }
    return false;
}

// Only the image name varies between cases; the server and checksum stay fixed so that the
// expected fetch arguments can be written once.
action_fw_upgrade upgrade(const std::string &image)
{
    action_fw_upgrade u{};
    set_text(u.server, "192.168.1.1");
    set_text(u.image, image);
    set_md5(u, "0123456789abcdef0123456789ABCDEF");
    return u;
}

}  // namespace

TEST(ReactorActions, RunCommandStartsTheSendToolWithTheExactArguments)
{
    for (int32_t status_only : {0, 1}) {
        reactor_node n("runcmd", satellite_facts());
        n.start_reactor();
        size_t mark = n.mark();
        n.deliver(CAP_MAC, HIVO_ACTION, ACTION_RUN_COMMAND,
                  run_request(4242, status_only, "echo hi; echo there"));
        ASSERT_TRUE(n.wait_calls(mark, "hivo_send", 1));
        std::vector<std::string> argv = {
            "hivo_send",          "-m", CAP_MAC, "-f", "1", "-a", "1", "-p", "4242", "-c",
            "echo hi; echo there"};
        if (status_only)
            argv.push_back("-s");
        EXPECT_EQ(n.calls_since(mark, "hivo_send"), argv_list({argv}));

        // The send tool runs the command here and sends its result back to the central node.
        ASSERT_TRUE(n.wait_frames(1));
        auto f = n.frames()[0];
        EXPECT_EQ(f.mac, CAP_MAC);
        EXPECT_EQ(f.ftype, HIVO_ACTION);
        EXPECT_EQ(f.atype, ACTION_COMMAND_RESULT);
        action_command_result r;
        ASSERT_EQ(f.payload.size(), sizeof r);
        std::memcpy(&r, f.payload.data(), sizeof r);
        EXPECT_EQ(r.requester_pid, 4242);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(get_text(r.output), status_only ? "" : "hi\nthere");
    }
}

TEST(ReactorActions, CommandResultLandsInTheWaitingProcess)
{
    reactor_node n("result", satellite_facts());
    n.start_reactor();
    // A send tool on this node asks the central node and waits.
    pid_t waiting = n.node.start(
        {"hivo_send", "-f", "1", "-a", "0", "-m", CAP_MAC, "-c", "uptime", "-t", "10"});
    ASSERT_TRUE(n.wait_frames(1));
    auto f = n.frames()[0];
    ASSERT_EQ(f.atype, ACTION_RUN_COMMAND);
    action_run_command request;
    std::memcpy(&request, f.payload.data(), sizeof request);
    EXPECT_EQ(request.requester_pid, waiting);
    // The result can be written once the waiting process has its FIFO open.
    std::string fifo = n.node.path("/tmp/hivo_msg_" + std::to_string(waiting));
    ASSERT_TRUE(ts::wait_until([&] { return holds_open(waiting, fifo); }));

    n.deliver(CAP_MAC, HIVO_ACTION, ACTION_COMMAND_RESULT,
              result(request.requester_pid, 3, "remote out"));
    EXPECT_EQ(n.node.wait(waiting), 3);
    EXPECT_EQ(n.node.read_file("/var/log/hivo_send.out"), "remote out\n");
}

TEST(ReactorActions, CommandResultIsWrittenOnlyIntoAWaitingFifo)
{
    reactor_node n("fifo", satellite_facts());
    n.start_reactor();
    // No FIFO at all, a FIFO nobody reads, a planted file, a symlink to a FIFO that is read.
    n.node.write_file("/tmp/hivo_msg_77", "keep");
    ASSERT_EQ(mkfifo(n.node.path("/tmp/hivo_msg_78").c_str(), 0666), 0);
    ASSERT_EQ(mkfifo(n.node.path("/tmp/elsewhere").c_str(), 0666), 0);
    int reader = open(n.node.path("/tmp/elsewhere").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(
        symlink(n.node.path("/tmp/elsewhere").c_str(), n.node.path("/tmp/hivo_msg_79").c_str()), 0);

    for (int32_t pid : {99999, 77, 78, 79})
        n.deliver(CAP_MAC, HIVO_ACTION, ACTION_COMMAND_RESULT, result(pid, 0, "secret"));
    n.sync();

    char buf[600];
    EXPECT_EQ(read(reader, buf, sizeof buf), 0);  // nothing came through the symlink
    close(reader);
    EXPECT_EQ(n.node.read_file("/tmp/hivo_msg_77"), "keep");
    EXPECT_FALSE(n.node.exists("/tmp/hivo_msg_99999"));
    EXPECT_TRUE(n.node.log_matching("[E]").empty());
    EXPECT_TRUE(ts::Node::alive(n.reactor_pid()));
}

TEST(ReactorActions, AReaderGoneBetweenTheOpenAndTheWriteDoesNotEndTheReactor)
{
    reactor_node n("sigpipe", satellite_facts());
    // The preloaded faults hold the reactor between its open of the FIFO and its write.
    n.node.preload(REACTOR_FAULTS);
    n.node.set_env("REACTOR_TEST_FIFO_HOLD", "1");
    n.start_reactor();
    ASSERT_EQ(mkfifo(n.node.path("/tmp/hivo_msg_4321").c_str(), 0666), 0);
    int reader = open(n.node.path("/tmp/hivo_msg_4321").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    n.deliver(CAP_MAC, HIVO_ACTION, ACTION_COMMAND_RESULT, result(4321, 0, "too late"));
    ASSERT_TRUE(n.node.wait_for_path("/tmp/fifo.opened"));
    close(reader);  // the waiting process gives up: the write finds no reader
    n.node.write_file("/tmp/fifo.go", "");

    n.sync();  // the reactor goes on with the next message
    EXPECT_TRUE(ts::Node::alive(n.reactor_pid()));
    EXPECT_TRUE(n.node.log_matching("[E]").empty());
    EXPECT_EQ(n.stop_reactor(), 0);
}

TEST(ReactorActions, RenewAskesTheNetworkServiceForTheBridge)
{
    reactor_node n("renew", satellite_facts());
    n.start_reactor();
    size_t mark = n.mark();
    n.deliver(CAP_MAC, HIVO_ACTION, ACTION_RENEW_DHCP);
    n.sync();
    EXPECT_EQ(n.effects_since(mark),
              argv_list({{"svcinvoke", "NetworkService.RenewDHCPClientIP", "ifname=br_v0"}}));
}

TEST(ReactorActions, HostNameIsStoredCommittedAndTheSystemReloaded)
{
    reactor_node n("hostname", satellite_facts());
    n.start_reactor();
    size_t mark = n.mark();
    action_set_hostname order{};
    set_text(order.hostname, "Kitchen \"AP\" 2");
    n.deliver(CAP_MAC, HIVO_ACTION, ACTION_SET_HOSTNAME, order);
    n.sync();
    EXPECT_EQ(n.effects_since(mark),
              argv_list({{"uci", "set", "system.@system[0].hostname=Kitchen \"AP\" 2"},
                         {"uci", "commit", "system"},
                         {"/etc/init.d/system", "reload"}}));
    EXPECT_EQ(n.uci_get("system.@system[0].hostname"), "Kitchen \"AP\" 2");
}

TEST(ReactorActions, FirmwareIsFlashedOnlyAfterASuccessfulDownloadOfAPlainImageName)
{
    const std::string md5 = "0123456789abcdef0123456789ABCDEF";
    const std::vector<std::string> fetch = {"/usr/sbin/image_fetch", "192.168.1.1", "0",
                                            "current_fw.img", md5};
    const std::vector<std::string> flash = {"/usr/sbin/node_flash", "/var/current_fw.img"};
    struct Case {
        const char *image;
        const char *download_status;
        argv_list effects;
    } cases[] = {
        {"current_fw.img", "0", {fetch, flash}},
        {"current_fw.img", "1", {fetch}},
        {"", "0", {}},
        {".", "0", {}},
        {"..", "0", {}},
        {"../etc/passwd", "0", {}},
        {"sub/current_fw.img", "0", {}},
    };
    reactor_node n("upgrade", satellite_facts());
    n.start_reactor();
    for (const auto &c : cases) {
        n.node.write_file("/etc/image_fetch.status", c.download_status);
        size_t mark = n.mark();
        n.deliver(CAP_MAC, HIVO_ACTION, ACTION_FW_UPGRADE, upgrade(c.image));
        n.sync();
        EXPECT_EQ(n.effects_since(mark), c.effects) << c.image << " " << c.download_status;
    }
    EXPECT_EQ(n.node
                  .log_matching("Refuse firmware upgrade from 0A:1B:2C:3D:4E:5F: image name is not "
                                "a plain file name")
                  .size(),
              5u);
}

TEST(ReactorActions, FactoryResetWipesTheNode)
{
    reactor_node n("reset", satellite_facts());
    n.start_reactor();
    size_t mark = n.mark();
    n.deliver(CAP_MAC, HIVO_ACTION, ACTION_FACTORY_RESET);
    n.deliver(CAP_MAC, HIVO_ACTION, 6);  // no such action
    n.sync();
    EXPECT_EQ(n.effects_since(mark), argv_list({{"/sbin/factory_wipe"}}));
}
