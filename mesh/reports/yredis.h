// The Redis access of the mesh library: a fixed pool of connections opened once, handed to one
// caller at a time by a counting semaphore and a lock. Every command selects its database
// first; the reply record keeps its connection taken until the caller frees it.
#pragma once

#include <hiredis/hiredis.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct y_reply {
    redisReply *reply;  // owned by the record
    int slot;           // the pool connection the record holds
};

// Opens `pool_size` connections to `host`:`port`. 0 on success, -1 on failure (logged; the
// connections made so far are closed). A pool size of 0 or less opens nothing and returns 0.
// C linkage: a service written in C opens the pool too (info_msg.h).
extern "C" int yredis_init_conn(const char *host, uint16_t port, int pool_size);

// Runs `words` (command name first) on database `db`; every word is one Redis argument, whatever
// it holds. Blocks while every connection is taken. A new record, or nullptr on failure
// (logged). An error reply of Redis is returned like any other.
y_reply *yredis_command(uint16_t db, const std::vector<std::string> &words);

// Frees the reply and the record and gives the slot back; nullptr does nothing.
void yredis_free_reply(y_reply *reply);

// Gives a slot back.
void yredis_release(int slot);

// Closes every connection so that yredis_init_conn may open a new pool (orderly shutdown and
// tests). No command may be running or reply held while it runs.
void yredis_close_conn();

// A reply that is freed on every way out.
struct yredis_reply_deleter {
    void operator()(y_reply *r) const { yredis_free_reply(r); }
};
using yredis_reply_ptr = std::unique_ptr<y_reply, yredis_reply_deleter>;

inline yredis_reply_ptr yredis_run(uint16_t db, const std::vector<std::string> &words)
{
    return yredis_reply_ptr(yredis_command(db, words));
}

// The text of a string (or status) reply; empty for none, nil and other kinds.
std::string yredis_text(const y_reply *reply);
