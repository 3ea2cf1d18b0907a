// The call journal of a simulated node: every substitute for an outside command appends one
// JSON line per call to $NODE_ROOT/var/log/calls.jsonl, {"argv":[...],"pid":N, ...}, so that a
// test can see exactly what was run and with what.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using journal_fields = std::vector<std::pair<std::string, std::string>>;

// Journals a call with its exact argument vector; `extra` adds string members.
void journal_call(const std::vector<std::string> &argv, const journal_fields &extra = {});
void journal_call(int argc, char *const argv[], const journal_fields &extra = {});
