// Whole records of a node's system log, as the mesh programs write them:
// "<PRIORITY> IDENT[PID]: [MODULE] [L] FUNCTION:LINE TEXT" (priority 11 for [E], 14 for [I]).
// A record is matched whole: its module, level, function and text, any source line number.
#pragma once

#include "testsupport.h"

#include <cctype>
#include <string>
#include <string_view>

namespace ts {

// True when `record` is exactly one such line.
inline bool is_log_line(std::string_view record, std::string_view module, char level,
                        std::string_view function, std::string_view text)
{
    size_t head_end = record.find("]: ");
    if (head_end == std::string_view::npos)
        return false;
    std::string_view head = record.substr(0, head_end);
    const char *priority = level == 'E' ? "<11> " : "<14> ";
    size_t at = head.find(priority);
    if (at == std::string_view::npos || (at > 0 && head[at - 1] != ' '))
        return false;
    std::string_view message = record.substr(head_end + 3);
    std::string start = "[" + std::string(module) + "] [" + level + "] " + std::string(function) + ":";
    if (message.substr(0, start.size()) != start)
        return false;
    message.remove_prefix(start.size());
    size_t digits = 0;
    while (digits < message.size() && std::isdigit(static_cast<unsigned char>(message[digits])))
        ++digits;
    if (digits == 0 || message.substr(digits, 1) != " ")
        return false;
    return message.substr(digits + 1) == text;
}

// The number of records of the node's log that are exactly that line.
inline size_t count_log_lines(const Node &node, std::string_view module, char level,
                              std::string_view function, std::string_view text)
{
    size_t n = 0;
    for (const auto &record : node.log())
        n += is_log_line(record, module, level, function, text) ? 1 : 0;
    return n;
}

// The number of records at `level` ('E' or 'I') of `module`, whatever they say.
inline size_t count_log_level(const Node &node, std::string_view module, char level)
{
    std::string mark = "]: [" + std::string(module) + "] [" + level + "] ";
    size_t n = 0;
    for (const auto &record : node.log())
        n += record.find(mark) != std::string::npos ? 1 : 0;
    return n;
}

}  // namespace ts
