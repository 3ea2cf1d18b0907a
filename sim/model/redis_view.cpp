/*
 * Asks a Redis server on the loopback address over a short-lived connection: connect, send
 * commands, check the reply's type, and let the smart pointers free context and replies on return.
 * No connection is kept between calls, so a hash read selects its database anew.
 */
#include "redis_view.h"

#include <hiredis/hiredis.h>

#include <memory>
#include <vector>

namespace {

struct context_closer {
    void operator()(redisContext *c) const { redisFree(c); }
};
struct reply_closer {
    void operator()(redisReply *r) const { freeReplyObject(r); }
};
using context_ptr = std::unique_ptr<redisContext, context_closer>;
using reply_ptr = std::unique_ptr<redisReply, reply_closer>;

context_ptr connect(int port, std::string &error)
{
    // Two seconds bound the connect and, through redisSetTimeout below, the later reads and
    // writes, so a hung server cannot block the caller for good.
    timeval timeout{2, 0};
    context_ptr c(redisConnectWithTimeout("127.0.0.1", port, timeout));
    if (!c || c->err) {
        error = c ? c->errstr : "cannot reach Redis";
        return nullptr;
    }
    redisSetTimeout(c.get(), timeout);
    return c;
}

reply_ptr command(redisContext *c, const std::vector<std::string> &words)
{
    // Words go out with their lengths, so a key with spaces or zero bytes stays one argument.
    std::vector<const char *> argv;
    std::vector<size_t> lens;
    for (const auto &w : words) {
        argv.push_back(w.c_str());
        lens.push_back(w.size());
    }
    return reply_ptr(static_cast<redisReply *>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data())));
}

}  // namespace

bool read_redis_hash(int port, int db, const std::string &key, std::map<std::string, std::string> &out,
                     std::string &error)
{
    out.clear();
    context_ptr c = connect(port, error);
    if (!c)
        return false;
    // SELECT holds for this connection only, so HGETALL must follow on the same one.
    reply_ptr selected = command(c.get(), {"SELECT", std::to_string(db)});
    reply_ptr all = selected ? command(c.get(), {"HGETALL", key}) : nullptr;
    // A missing key comes back as an empty array, so it gives true with `out` empty.
    if (!all || all->type != REDIS_REPLY_ARRAY) {
        error = c->err ? c->errstr : "unexpected Redis reply";
        return false;
    }
    // Fields and values alternate: four elements make two entries.
    for (size_t i = 0; i + 1 < all->elements; i += 2)
        out[std::string(all->element[i]->str, all->element[i]->len)] =
            std::string(all->element[i + 1]->str, all->element[i + 1]->len);
    return true;
}

bool redis_answers(int port)
{
    std::string error;
    context_ptr c = connect(port, error);
    if (!c)
        return false;
    reply_ptr pong = command(c.get(), {"PING"});
    return pong && pong->type == REDIS_REPLY_STATUS;
}
