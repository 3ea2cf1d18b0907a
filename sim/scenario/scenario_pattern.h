// The patterns of a scenario (ECMAScript regular expressions, matched with std::regex) within
// bounds that std::regex compiles within: its compiler recurses once per term and per group
// (its own limit of states bounds what counted repetitions make).
#pragma once

#include <string>

constexpr size_t MAX_PATTERN_BYTES = 1000;
constexpr int MAX_PATTERN_GROUPS = 32;          // groups inside one another

// Empty when `pattern` is within the bounds and compiles; otherwise what is wrong with it.
std::string pattern_fault(const std::string &pattern);
