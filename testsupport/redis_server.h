// A real redis-server of the test's own on a free loopback port, and a plain hiredis connection
// to look at and prepare what the server holds.
#pragma once

#include "testsupport.h"

#include <hiredis/hiredis.h>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ts {

// A loopback port that was free a moment ago.
uint16_t free_port();

// The reason hiredis gives for a connection to a loopback port where nobody listens:
// "Connection refused" on the node. qemu-user hands SO_ERROR over in the host's numbering, so
// on a target whose error numbers differ (MIPS: ECONNREFUSED is 146, not 111) the target's C
// library names an unknown number there ("Unknown error 111").
std::string refused_connection_reason();

// A hiredis connection of the test, for looking at and preparing the server's data.
class redis_probe {
public:
    explicit redis_probe(uint16_t port);
    ~redis_probe();
    redis_probe(const redis_probe &) = delete;
    redis_probe &operator=(const redis_probe &) = delete;

    bool ok() const { return c_ != nullptr; }
    redisContext *context() { return c_; }

    // Runs a command on `db`; the reply as text (string, status, integer), "(nil)", or the
    // members of an array joined by '\n'. "(fail)" when the connection failed.
    std::string run(int db, const std::vector<std::string> &words);

    std::string hget(int db, const std::string &key, const std::string &field)
    {
        return run(db, {"HGET", key, field});
    }
    long ttl(int db, const std::string &key) { return std::stol(run(db, {"TTL", key})); }
    std::string keys(int db) { return run(db, {"KEYS", "*"}); }

    static std::string to_text(const redisReply *r);

private:
    redisContext *c_ = nullptr;
};

// A redis-server of the test on a free loopback port, stopped when it goes away. It runs as a
// process of `node`, so the node's clean-up also ends it.
class redis_server {
public:
    explicit redis_server(Node &node);
    ~redis_server() { stop(); }
    redis_server(const redis_server &) = delete;
    redis_server &operator=(const redis_server &) = delete;

    uint16_t port() const { return port_; }
    // A new server on the same port, as when the node's Redis restarts (nothing kept).
    void restart();
    void stop();

private:
    bool start();

    Node &node_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace ts
