// Test support for the Redis and report tests: a real redis-server on a free loopback port of
// the test's own, a plain hiredis connection to look at what the library wrote, stand-in
// commands on a node's PATH, and the test process itself acting on a node root.
#pragma once

#include "frame.h"
#include "node_report.h"
#include "testsupport.h"
#include "unique_fd.h"
#include "yredis.h"

#include <hiredis/hiredis.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace rs {

// A loopback port that was free a moment ago.
inline uint16_t free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (s >= 0)
            close(s);
        throw std::runtime_error("no free port");
    }
    close(s);
    return ntohs(a.sin_port);
}

// A hiredis connection of the test, for looking at and preparing the server's data.
class redis_probe {
public:
    explicit redis_probe(uint16_t port)
    {
        timeval tv{5, 0};
        c_ = redisConnectWithTimeout("127.0.0.1", port, tv);
        if (c_ == nullptr || c_->err) {
            if (c_)
                redisFree(c_);
            c_ = nullptr;
        } else {
            redisSetTimeout(c_, tv);
        }
    }
    ~redis_probe()
    {
        if (c_)
            redisFree(c_);
    }
    redis_probe(const redis_probe &) = delete;
    redis_probe &operator=(const redis_probe &) = delete;

    bool ok() const { return c_ != nullptr; }
    redisContext *context() { return c_; }

    // Runs a command on `db`; the reply as text (string, status, integer), "(nil)", or the
    // members of an array joined by '\n'. "(fail)" when the connection failed.
    std::string run(int db, const std::vector<std::string> &words)
    {
        if (c_ == nullptr)
            return "(fail)";
        redisReply *sel = static_cast<redisReply *>(redisCommand(c_, "SELECT %d", db));
        if (sel == nullptr)
            return "(fail)";
        freeReplyObject(sel);
        std::vector<const char *> argv;
        std::vector<size_t> lens;
        for (const auto &w : words) {
            argv.push_back(w.data());
            lens.push_back(w.size());
        }
        redisReply *r = static_cast<redisReply *>(
            redisCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lens.data()));
        if (r == nullptr)
            return "(fail)";
        std::string text = to_text(r);
        freeReplyObject(r);
        return text;
    }

    std::string hget(int db, const std::string &key, const std::string &field)
    {
        return run(db, {"HGET", key, field});
    }
    long ttl(int db, const std::string &key) { return std::stol(run(db, {"TTL", key})); }
    std::string keys(int db) { return run(db, {"KEYS", "*"}); }

    static std::string to_text(const redisReply *r)
    {
        switch (r->type) {
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
        case REDIS_REPLY_ERROR:
            return std::string(r->str, r->len);
        case REDIS_REPLY_INTEGER:
            return std::to_string(r->integer);
        case REDIS_REPLY_ARRAY: {
            std::string s;
            for (size_t i = 0; i < r->elements; ++i)
                s += (i ? "\n" : "") + to_text(r->element[i]);
            return s;
        }
        default:
            return "(nil)";
        }
    }

private:
    redisContext *c_ = nullptr;
};

// A redis-server of the test on a free loopback port, stopped when it goes away. It runs as a
// process of `node`, so the node's clean-up also ends it.
class redis_server {
public:
    explicit redis_server(ts::Node &node) : node_(node)
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            port_ = free_port();
            if (start())
                return;
        }
        throw std::runtime_error("redis-server did not start");
    }
    ~redis_server() { stop(); }
    redis_server(const redis_server &) = delete;
    redis_server &operator=(const redis_server &) = delete;

    uint16_t port() const { return port_; }

    // A new server on the same port, as when the node's Redis restarts (nothing kept).
    void restart()
    {
        stop();
        if (!start())
            throw std::runtime_error("redis-server did not start again on its port");
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        node_.wait(pid_, 5000);
        pid_ = -1;
    }

private:
    bool start()
    {
        pid_ = node_.start({"redis-server", "--port", std::to_string(port_), "--bind",
                            "127.0.0.1", "--save", "", "--appendonly", "no", "--dir",
                            node_.path("/tmp"), "--protected-mode", "no"});
        bool up = ts::wait_until(
            [&] {
                if (!ts::Node::alive(pid_))
                    return true;
                redis_probe p(port_);
                return p.ok() && p.run(0, {"PING"}) == "PONG";
            },
            10000);
        if (up && ts::Node::alive(pid_))
            return true;
        stop();  // the port was taken meanwhile
        return false;
    }

    ts::Node &node_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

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
        relay = unique_fd(create_and_bind_unix_socket(HIVO_MSG_SERVER_PATH));
        if (!relay || listen(relay.get(), 16) != 0)
            throw std::runtime_error("no relay socket");
        make_socket_non_blocking(relay.get());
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
    std::vector<hivo_frame> frames()
    {
        std::vector<hivo_frame> got;
        for (;;) {
            unique_fd c(accept(relay.get(), nullptr, nullptr));
            if (!c)
                return got;
            hivo_frame f;
            size_t n = 0;
            while (n < sizeof f) {
                ssize_t r = read(c.get(), reinterpret_cast<char *>(&f) + n, sizeof f - n);
                if (r <= 0)
                    break;
                n += static_cast<size_t>(r);
            }
            if (n == sizeof f)
                got.push_back(f);
        }
    }

    ts::Node node{"report"};
    redis_server redis;
    unique_fd relay;
    // The handler's view of the central node: mode 1, firmware 1.2.3.004, settings version 7.
    report_context ctx;
};

}  // namespace rs
