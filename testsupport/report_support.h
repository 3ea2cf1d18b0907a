// Test support for the report handler's tests (the report library, the Wi-Fi information
// service, the report bench): a central node with a real redis-server of the test's own and the
// relay's frame socket, stand-in commands on a node's PATH, and the test process itself acting
// on a node root.
#pragma once

#include "emulation.h"
#include "frame.h"
#include "node_report.h"
#include "redis_server.h"
#include "relay_standin.h"
#include "testsupport.h"
#include "yredis.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace rs {

// The Redis parts live in redis_server.h; the names stay here for the report tests.
using ts::free_port;
using ts::refused_connection_reason;
using ts::redis_probe;
using ts::redis_server;

// The test process itself runs its library calls on `node`: NODE_ROOT and the node's PATH.
inline void enter_node(const ts::Node &node)
{
    for (const auto &kv : node.environment()) {
        size_t eq = kv.find('=');
        std::string name = kv.substr(0, eq);
        if (name == "NODE_ROOT" || name == "PATH")
            setenv(name.c_str(), kv.substr(eq + 1).c_str(), 1);
    }
}

// A stand-in command at ROOT/bin/NAME: a shell script that journals its call and then runs
// `body` (which sees its arguments as "$@").
inline void write_tool(ts::Node &node, const std::string &name, const std::string &body)
{
    node.install_tool("journal_call");
    node.write_file("/bin/" + name,
                    "#!/bin/sh\njournal_call \"$0\" \"$@\"\n" + body + "\n", 0755);
}

// A central node for the report handler: the real store (sysdb_init, rowctl, sqlite3), uci and
// imgtool; journaling stand-ins for the other commands; a real redis-server with the pool open;
// the relay's frame socket listening. The test process acts on the node with a PATH of the
// node's own folder only, so every program the handler starts is journaled.
class report_node {
public:
    report_node() : redis(node)
    {
        for (const char *tool : {"rowctl", "uci", "sysdb_init", "imgtool", "journal_call"})
            node.install_tool(tool);
        write_tool(node, "sqlite3", "exec /usr/bin/sqlite3 \"$@\"");
        write_tool(node, "cat", "exec /bin/cat \"$@\"");
        write_tool(node, "md5sum", "exec /usr/bin/md5sum \"$@\"");
        // Busybox's form; fails while ROOT/tmp/ifconfig.fail exists.
        write_tool(node, "ifconfig",
                   "[ -e \"$NODE_ROOT/tmp/ifconfig.fail\" ] && exit 1\n"
                   "echo \"$1        Link encap:Ethernet  HWaddr 00:11:22:33:44:55\"\n"
                   "echo '          inet addr:192.168.1.1  Bcast:192.168.1.255  "
                   "Mask:255.255.255.0'");
        // The process list of the node: a header and ROOT/tmp/ps.txt.
        write_tool(node, "ps",
                   "echo '  PID USER       VSZ STAT COMMAND'\n"
                   "[ -e \"$NODE_ROOT/tmp/ps.txt\" ] && /bin/cat \"$NODE_ROOT/tmp/ps.txt\"\n"
                   "exit 0");
        write_tool(node, "curl", "exit 0");
        write_tool(node, "hivo_send", "exit 0");
        node.write_file("/etc/config/repacd", "config repacd 'repacd'\n\toption ManagedNetwork 'lan'\n");
        auto init = node.run({"sysdb_init"});
        if (init.status != 0)
            throw std::runtime_error("sysdb_init: " + init.err);

        enter_node(node);
        setenv("PATH", node.path("/bin").c_str(), 1);
        if (yredis_init_conn("127.0.0.1", redis.port(), 2) != 0)
            throw std::runtime_error("no Redis pool");
        ctx.dest = 1;
        ctx.fw_ver[0] = 1, ctx.fw_ver[1] = 2, ctx.fw_ver[2] = 3, ctx.fw_ver[3] = 4;
        ctx.wifi_conf_ver = 7;
        clear_journal();
    }
    ~report_node() { yredis_close_conn(); }

    // One statement or query on the system database, not journaled; its output without the
    // last line feed.
    std::string sql(const std::string &statement)
    {
        auto r = node.run({"/usr/bin/sqlite3", "-cmd", ".timeout 5000",
                           node.path("/etc/system/database/system.db"), statement});
        if (r.status != 0)
            throw std::runtime_error("sqlite3: " + r.err + " in " + statement);
        if (!r.out.empty() && r.out.back() == '\n')
            r.out.pop_back();
        return r.out;
    }

    void clear_journal() { node.remove("/var/log/calls.jsonl"); }

    // The programs started since the journal was cleared, by name, in order.
    std::vector<std::string> programs() const
    {
        std::vector<std::string> names;
        for (const auto &argv : node.calls()) {
            std::string p = argv[0];
            names.push_back(p.substr(p.rfind('/') + 1));
        }
        return names;
    }

    // The argument vectors of the calls of `program` (every call when empty), each with the
    // program's name alone in front.
    std::vector<std::vector<std::string>> calls(const std::string &program = "") const
    {
        auto all = node.calls(program);
        for (auto &argv : all)
            argv[0] = argv[0].substr(argv[0].rfind('/') + 1);
        return all;
    }

    // The frames handed to the relay since the last call.
    std::vector<hivo_frame> frames() { return ts::frames_of(relay.take()); }

    ts::Node node{"report"};
    redis_server redis;
    // The relay's frame socket; nothing reads it until frames() is called.
    ts::unit_listener relay{ts::frame_socket_path(node), 16};
    // The handler's view of the central node: mode 1, firmware 1.2.3.004, settings version 7.
    report_context ctx;
};

}  // namespace rs
