#include "yredis.h"

#include "hivo_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <pthread.h>
#include <semaphore.h>

static constexpr const char log_module[] = "yredis";

namespace {

// The pool of the process: opened once by yredis_init_conn, never torn down.
struct redis_pool {
    int size = 0;
    redisContext **conns = nullptr;  // one connection per slot
    uint8_t *busy = nullptr;         // 0 free, 1 taken; guarded by lock
    pthread_mutex_t lock;
    sem_t free_slots;
    bool open = false;
    char host[256] = "";  // where the connections go, for a connection opened again
    uint16_t port = 0;
};

redis_pool pool;

void close_connections(int count)
{
    for (int i = 0; i < count; ++i) {
        if (pool.conns[i] != nullptr)
            redisFree(pool.conns[i]);
        pool.conns[i] = nullptr;
    }
}

// Undoes a partly made pool so that a later call can try again.
void discard_pool(bool lock_made, bool sem_made)
{
    if (sem_made)
        sem_destroy(&pool.free_slots);
    if (lock_made)
        pthread_mutex_destroy(&pool.lock);
    std::free(pool.busy);
    std::free(pool.conns);
    pool.busy = nullptr;
    pool.conns = nullptr;
    pool.size = 0;
}

int take_slot()
{
    pthread_mutex_lock(&pool.lock);
    int slot = -1;
    for (int i = 0; i < pool.size; ++i) {
        if (pool.busy[i] == 0) {
            pool.busy[i] = 1;
            slot = i;
            break;
        }
    }
    pthread_mutex_unlock(&pool.lock);
    return slot;
}

// Why hiredis gave no connection context at all (it could not allocate one).
constexpr const char NO_CONTEXT[] = "Cannot allocate redis context";

// A connection to the pool's server, close-on-exec; nullptr (with the reason) when none can be
// made.
redisContext *connect_one(const char *host, uint16_t port, std::string &why)
{
    redisContext *c = redisConnect(host, port);
    if (c == nullptr) {
        why = NO_CONTEXT;
        return nullptr;
    }
    if (c->err) {
        why = c->errstr;
        redisFree(c);
        return nullptr;
    }
    // The connections are the pool's own: programs it starts do not inherit them.
    fcntl(c->fd, F_SETFD, fcntl(c->fd, F_GETFD) | FD_CLOEXEC);
    return c;
}

// The slot's connection, opened again when it broke (the server restarted, say): a broken
// hiredis context fails every later command. nullptr with the reason when the server cannot be
// reached now; the next command tries again.
redisContext *usable_connection(int slot, std::string &why)
{
    redisContext *c = pool.conns[slot];
    if (c != nullptr && c->err == 0)
        return c;
    redisContext *fresh = connect_one(pool.host, pool.port, why);
    if (fresh == nullptr)
        return nullptr;
    if (c != nullptr)
        redisFree(c);
    pool.conns[slot] = fresh;
    return fresh;
}

// Whether a failed command broke its connection (the server went away), rather than being
// refused by it.
bool connection_lost(const redisContext *c) { return c->err == REDIS_ERR_IO || c->err == REDIS_ERR_EOF; }

}  // namespace

int yredis_init_conn(const char *host, uint16_t port, int pool_size)
{
    if (pool.open) {
        LOG_E("Redis pool is already open.\n");
        return -1;
    }
    int size = pool_size > 0 ? pool_size : 0;
    pool.size = size;
    pool.conns = static_cast<redisContext **>(std::calloc(size > 0 ? size : 1, sizeof(redisContext *)));
    if (pool.conns == nullptr) {
        LOG_E("malloc redisContext fail\n");
        discard_pool(false, false);
        return -1;
    }
    pool.busy = static_cast<uint8_t *>(std::calloc(size > 0 ? size : 1, 1));
    if (pool.busy == nullptr) {
        LOG_E("malloc lock fail\n");
        discard_pool(false, false);
        return -1;
    }
    if (pthread_mutex_init(&pool.lock, nullptr) != 0) {
        LOG_E("Initial mutex fail.\n");
        discard_pool(false, false);
        return -1;
    }
    if (sem_init(&pool.free_slots, 0, static_cast<unsigned>(size)) != 0) {
        LOG_E("Create semaphore fail.\n");
        discard_pool(true, false);
        return -1;
    }
    std::snprintf(pool.host, sizeof pool.host, "%s", host != nullptr ? host : "");
    pool.port = port;
    for (int i = 0; i < size; ++i) {
        std::string why;
        redisContext *c = connect_one(pool.host, port, why);
        if (c == nullptr) {
            if (why == NO_CONTEXT)
                LOG_E("Create redis connection fail.\n");
            else
                LOG_E("Create redis connection fail. (%s)\n", why.c_str());
            close_connections(i);
            discard_pool(true, true);
            return -1;
        }
        pool.conns[i] = c;
    }
    pool.open = true;
    return 0;
}

y_reply *yredis_command(uint16_t db, const std::vector<std::string> &words)
{
    // Without a connection the semaphore would never let anyone through.
    if (!pool.open || pool.size == 0) {
        LOG_E("No redis connection in the pool.\n");
        return nullptr;
    }
    if (words.empty()) {
        LOG_E("Empty redis command.\n");
        return nullptr;
    }
    while (sem_wait(&pool.free_slots) != 0 && errno == EINTR) {
    }
    int slot = take_slot();  // the semaphore guarantees a free one

    auto *r = static_cast<y_reply *>(std::malloc(sizeof(y_reply)));
    if (r == nullptr) {
        LOG_E("malloc y_reply fail\n");
        yredis_release(slot);
        return nullptr;
    }
    std::string why;
    redisContext *c = usable_connection(slot, why);
    auto *selected = c ? static_cast<redisReply *>(redisCommand(c, "SELECT %u", unsigned{db})) : nullptr;
    // A connection found broken by its SELECT has sent nothing of the command yet: it is opened
    // again and the command goes out on the new one.
    if (selected == nullptr && c != nullptr && connection_lost(c)) {
        why = c->errstr;
        if ((c = usable_connection(slot, why)) != nullptr)
            selected = static_cast<redisReply *>(redisCommand(c, "SELECT %u", unsigned{db}));
    }
    if (selected == nullptr) {
        LOG_E("redisCommand fail. (%s)\n", c ? c->errstr : why.c_str());
        std::free(r);
        yredis_release(slot);
        return nullptr;
    }
    freeReplyObject(selected);

    std::vector<const char *> argv;
    std::vector<size_t> lens;
    argv.reserve(words.size());
    lens.reserve(words.size());
    for (const auto &w : words) {
        argv.push_back(w.data());
        lens.push_back(w.size());
    }
    auto *reply = static_cast<redisReply *>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
    if (reply == nullptr) {
        LOG_E("redisCommand fail. (%s)\n", c->errstr);
        std::free(r);
        yredis_release(slot);
        return nullptr;
    }
    r->reply = reply;
    r->slot = slot;
    return r;
}

void yredis_free_reply(y_reply *reply)
{
    if (reply == nullptr)
        return;
    if (reply->reply != nullptr)
        freeReplyObject(reply->reply);
    int slot = reply->slot;
    std::free(reply);
    yredis_release(slot);
}

void yredis_release(int slot)
{
    if (!pool.open || slot < 0 || slot >= pool.size)
        return;
    pthread_mutex_lock(&pool.lock);
    bool was_taken = pool.busy[slot] != 0;
    pool.busy[slot] = 0;
    pthread_mutex_unlock(&pool.lock);
    // A slot given back twice must not let one caller too many through.
    if (was_taken)
        sem_post(&pool.free_slots);
}

void yredis_close_conn()
{
    if (!pool.open)
        return;
    close_connections(pool.size);
    discard_pool(true, true);
    pool.open = false;
}

std::string yredis_text(const y_reply *reply)
{
    if (reply == nullptr || reply->reply == nullptr)
        return {};
    const redisReply *r = reply->reply;
    if (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS)
        return std::string(r->str, r->len);
    return {};
}
