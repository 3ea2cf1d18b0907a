/*
 * Connects the report handler to the real system: program calls pass unchanged to the shared
 * command runner, while a Redis call runs on the yredis pool and its reply is copied into plain
 * strings, so the caller holds nothing that belongs to the reply.
 */
#include "report_services.h"

#include "yredis.h"

int system_services::run_line(const char *command, char *out, unsigned size)
{
    return system_commands().run_line(command, out, size);
}

int system_services::run_quiet(const char *command)
{
    return system_commands().run_quiet(command);
}

int system_services::run_argv(const std::vector<std::string> &argv, char *out,
                                     unsigned size, bool background)
{
    return system_commands().run_argv(argv, out, size, background);
}

std::string system_services::output(const std::vector<std::string> &argv, size_t room,
                                           int *status)
{
    return system_commands().output(argv, room, status);
}

redis_answer system_services::redis(uint16_t db, const std::vector<std::string> &words)
{
    redis_answer answer;
    yredis_reply_ptr reply = yredis_run(db, words);
    answer.text = yredis_text(reply.get());
    if (!reply || reply->reply == nullptr || reply->reply->type != REDIS_REPLY_ARRAY)
        return answer;
    // Elements of other types, such as the nil of a missing field, are dropped, so an index in
    // `members` need not be the index in the reply.
    for (size_t i = 0; i < reply->reply->elements; ++i) {
        const redisReply *m = reply->reply->element[i];
        if (m != nullptr && m->type == REDIS_REPLY_STRING)
            answer.members.emplace_back(m->str, m->len);
    }
    return answer;
}

report_services &system_report_services()
{
    static system_services services;
    return services;
}
