/*
 * Splits a list of scenario files into N shares that can be worked out separately: parse_shard
 * reads which share is wanted and pick_shard takes it. The shares fit together only if each call
 * gets the same files, since each sorts and counts for itself.
 */
#include "scenario_shard.h"

#include "command_args.h"

#include <algorithm>

namespace {

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool parse_shard(const std::string &text, shard &out, std::string &error)
{
    size_t slash = text.find('/');
    long k = 0, n = 0;
    if (slash == std::string::npos || !parse_whole_number(text.substr(0, slash), 1, 100000, k) ||
        !parse_whole_number(text.substr(slash + 1), 1, 100000, n) || k > n) {
        error = "--shard takes K/N with 1 <= K <= N (1/4 ... 4/4), not " + text;
        return false;
    }
    out = {k, n};
    return true;
}

std::vector<std::string> pick_shard(std::vector<std::string> files, const shard &s)
{
    // The full path breaks ties between equal names, which puts equal paths side by side as
    // std::unique needs.
    std::sort(files.begin(), files.end(), [](const std::string &a, const std::string &b) {
        std::string x = base_name(a), y = base_name(b);
        return x != y ? x < y : a < b;
    });
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::vector<std::string> out;
    // Of seven files, 2/3 takes positions 1 and 4, and 1/3 takes 0, 3 and 6. Index and count must
    // be at least 1, which parse_shard ensures.
    for (size_t i = static_cast<size_t>(s.index - 1); i < files.size(); i += static_cast<size_t>(s.count))
        out.push_back(files[i]);
    return out;
}
