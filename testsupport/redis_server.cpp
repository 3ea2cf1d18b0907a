/*
 * Runs a real redis-server on a loopback port for a test, and talks to it through hiredis. The
 * constructor picks a port and starts the server as a process of the node, trying again on another
 * port when that fails. start counts as done only once a probe gets PONG while the process is
 * alive. restart keeps the port, so clients reach the new server at the same address.
 */
#include "redis_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace ts {

uint16_t free_port()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the choice back into `a`.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (s >= 0)
            close(s);
        throw std::runtime_error("no free port");
    }
    // From here the port is merely likely to stay free, which is why redis_server makes up to 8
    // attempts.
    close(s);
    return ntohs(a.sin_port);
}

std::string refused_connection_reason()
{
    // Nothing is expected to listen on a port just given back, so errstr holds the library's own
    // wording for a refused connection.
    redisContext *c = redisConnect("127.0.0.1", free_port());
    if (c == nullptr)
        throw std::runtime_error("no redis context");
    std::string reason = c->err ? c->errstr : "(connected)";
    redisFree(c);
    return reason;
}

redis_probe::redis_probe(uint16_t port)
{
    timeval tv{5, 0};
    c_ = redisConnectWithTimeout("127.0.0.1", port, tv);
    // hiredis can return a context that carries an error; it still has to be freed. A null c_ then
    // marks the probe as unusable for run and the destructor.
    if (c_ == nullptr || c_->err) {
        if (c_)
            redisFree(c_);
        c_ = nullptr;
    } else {
        // The same 5 seconds limit each command, so a silent server gives "(fail)" and does not
        // hang the test.
        redisSetTimeout(c_, tv);
    }
}

redis_probe::~redis_probe()
{
    if (c_)
        redisFree(c_);
}

std::string redis_probe::run(int db, const std::vector<std::string> &words)
{
    if (c_ == nullptr)
        return "(fail)";
    // The database is a state of the connection, so it is selected again for each command.
    redisReply *sel = static_cast<redisReply *>(redisCommand(c_, "SELECT %d", db));
    if (sel == nullptr)
        return "(fail)";
    freeReplyObject(sel);
    // Words go out with their lengths, so blanks and zero bytes arrive unchanged. The pointers
    // lead into `words`.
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

std::string redis_probe::to_text(const redisReply *r)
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
        // Elements are joined by line breaks, nested arrays included: a hash with a=1 reads
        // "a\n1". An empty array gives an empty string, a nil "(nil)".
        for (size_t i = 0; i < r->elements; ++i)
            s += (i ? "\n" : "") + to_text(r->element[i]);
        return s;
    }
    default:
        return "(nil)";
    }
}

redis_server::redis_server(Node &node) : node_(node)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        port_ = free_port();
        if (start())
            return;
    }
    throw std::runtime_error("redis-server did not start");
}

void redis_server::restart()
{
    stop();
    if (!start())
        throw std::runtime_error("redis-server did not start again on its port");
}

bool redis_server::start()
{
    // With saving and the append log off, a restarted server comes up empty.
    pid_ = node_.start({"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                        "--save", "", "--appendonly", "no", "--dir", node_.path("/tmp"),
                        "--protected-mode", "no"});
    bool up = wait_until(
        [&] {
            // A server that has exited ends the wait at once; the check below tells this from a
            // PONG.
            if (!Node::alive(pid_))
                return true;
            redis_probe p(port_);
            return p.ok() && p.run(0, {"PING"}) == "PONG";
        },
        10000);
    // PONG alone is not enough: another server holding the port could have answered while this one
    // exited.
    if (up && Node::alive(pid_))
        return true;
    stop();  // the port was taken meanwhile
    return false;
}

void redis_server::stop()
{
    if (pid_ <= 0)
        return;
    signal_process(pid_, SIGKILL);
    // Collects the killed process before the port is used again by restart.
    node_.wait(pid_, 5000);
    pid_ = -1;
}

}  // namespace ts
