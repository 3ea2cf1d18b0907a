// The central node's Redis report cache, read with hiredis.
#pragma once

#include <map>
#include <string>

// Every field and value of the hash `key` in database `db` of the Redis server on the loopback
// port `port`. False with `error` set when the server cannot be asked.
bool read_redis_hash(int port, int db, const std::string &key, std::map<std::string, std::string> &out,
                     std::string &error);

// Whether a Redis server answers PING on the loopback port `port`.
bool redis_answers(int port);
