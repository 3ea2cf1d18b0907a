/*
 * Words a failed command's result as one sentence, and picks the log lines shown beside a failure.
 * For the log, each line gets a rank from its content and its logging program; the ranks are then
 * emptied in order into a list of bounded length.
 */
#include "scenario_failure.h"

#include "node_log.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace {

// The program that logged a record: "IDENTITY" of "<PRIORITY> IDENTITY[PID]: MESSAGE", the path
// of a program run by path cut to its name.
std::string identity_of(const std::string &line)
{
    std::string record = without_stamp(line);
    size_t start = record.find("> ");
    if (start == std::string::npos)
        return {};
    start += 2;
    size_t end = record.find_first_of("[:", start);
    std::string id = record.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t slash = id.rfind('/');
    return slash == std::string::npos ? id : id.substr(slash + 1);
}

// The values index by_rank and their order is the order of the excerpt, so a new rank goes where
// it should be shown and `ranks` stays last, as it sizes the array.
enum rank { error_line, daemon_line, other_line, routine_line, ranks };

rank rank_of(const std::string &line)
{
    // Content is asked before the program, so an error record from node_reporter still comes
    // first.
    if (!error_records(line).empty())
        return error_line;
    std::string id = identity_of(line);
    if (id == "hivo_reactor" || id == "hivo_relay")
        return daemon_line;
    if (id == "node_reporter")
        return routine_line;
    return other_line;
}

}  // namespace

std::string command_failure(int status, const std::string &messages)
{
    std::string joined;
    std::istringstream in(messages);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            joined += (joined.empty() ? "" : "; ") + line;
    std::string text = "it failed with exit status " + std::to_string(status);
    return joined.empty() ? text + " and printed no message" : text + ": " + joined;
}

std::vector<std::string> log_excerpt(const std::vector<std::string> &lines, size_t max, size_t &left_out)
{
    std::array<std::vector<size_t>, ranks> by_rank;
    for (size_t i = 0; i < lines.size(); ++i)
        by_rank[rank_of(lines[i])].push_back(i);
    std::vector<std::string> out;
    for (const auto &group : by_rank) {
        size_t room = max - out.size();
        // Drops the oldest of a group that does not fit: with room for 2, a group of 5 skips 3 and
        // shows its last 2.
        size_t skip = group.size() > room ? group.size() - room : 0;
        for (size_t k = skip; k < group.size(); ++k)
            out.push_back(lines[group[k]]);
    }
    left_out = lines.size() - out.size();
    return out;
}
