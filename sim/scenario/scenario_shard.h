// The share of a scenario set that one of N runners takes: "--shard K/N".
#pragma once

#include <string>
#include <vector>

struct shard {
    long index = 1, count = 1;  // K and N, 1 <= K <= N
};

// "2/4" to {2, 4}; false with `error` set for anything else.
bool parse_shard(const std::string &text, shard &out, std::string &error);

// The files of shard K/N: the set sorted by file name (without its folder, then the whole path)
// with duplicates dropped, then every N-th from the K-th on. Every runner given the same set in
// any order takes the same share, the shares are disjoint, together they are the whole set, and
// their sizes differ by one at most.
std::vector<std::string> pick_shard(std::vector<std::string> files, const shard &s);
