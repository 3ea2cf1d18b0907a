// What the report handler reaches outside itself: the node's programs (the command runner of
// the mesh library) and the Redis caches. The handler is handed these services in its
// report_context; the system services run the real programs and use the Redis pool of
// yredis.h, a test or a fuzz target answers for them itself.
#pragma once

#include "command_runner.h"

#include <cstdint>
#include <string>
#include <vector>

// What the handler reads of a Redis reply.
struct redis_answer {
    std::string text;                  // a string or status reply; empty for any other
    std::vector<std::string> members;  // the string elements of an array reply, in order
};

class report_services : public command_runner {
public:
    // `words` (command name first) on database `db`, each word one Redis argument. An empty
    // answer when the command failed (logged) or its reply holds neither.
    virtual redis_answer redis(uint16_t db, const std::vector<std::string> &words) = 0;
};

// The real programs and the Redis pool.
class system_services : public report_services {
public:
    int run_line(const char *command, char *out, unsigned size) override;
    int run_quiet(const char *command) override;
    int run_argv(const std::vector<std::string> &argv, char *out, unsigned size,
                 bool background = false) override;
    std::string output(const std::vector<std::string> &argv, size_t room,
                       int *status = nullptr) override;
    redis_answer redis(uint16_t db, const std::vector<std::string> &words) override;
};

// The one set of system services (they hold no state; the pool is yredis's).
report_services &system_report_services();
