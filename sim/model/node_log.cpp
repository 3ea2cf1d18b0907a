/*
 * Picks the error records out of a node's system log. A caller takes a mark with node_log_size,
 * lets the node work, then hands the mark to node_log_errors, which reads on from there, across a
 * rotation if needed, and filters by priority.
 */
#include "node_log.h"

#include "node_env.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

std::string without_stamp(const std::string &line)
{
    if (line.empty() || line[0] == '<')
        return line;
    // The + 1 below drops the space, so "... 10:00:00.000 <11> hyd[5]: x" becomes "<11> hyd[5]:
    // x".
    size_t record = line.find(" <");
    return record == std::string::npos ? line : line.substr(record + 1);
}

std::vector<std::string> error_records(const std::string &text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string record = without_stamp(line);
        if (record.size() < 3 || record[0] != '<' || !std::isdigit(static_cast<unsigned char>(record[1])))
            continue;
        long priority = std::strtol(record.c_str() + 1, nullptr, 10);
        // The low three bits are the severity, the rest the facility: 11 gives 3 and is kept, 14
        // gives 6 and is not.
        if ((priority & 7) <= 3)  // emerg, alert, crit, err
            found.push_back(line);
    }
    return found;
}

size_t node_log_size(const mesh_node &node)
{
    struct stat st;
    // A missing log counts as size 0, so a later read from that mark takes the log from its start.
    return stat(node_file(node, "/var/log/messages").c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

std::string node_log_since(const mesh_node &node, size_t from)
{
    std::string log;
    read_node_file(node, "/var/log/messages", log);
    if (from <= log.size())
        return log.substr(from);
    std::string older;
    read_node_file(node, "/var/log/messages.0", older);
    return (from <= older.size() ? older.substr(from) : older) + log;
}

std::vector<std::string> node_log_errors(const mesh_node &node, size_t from)
{
    return error_records(node_log_since(node, from));
}
