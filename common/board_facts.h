// The board facts file of a node ("/etc/boardinfo"): one "KEY=VALUE" line per fact (serial
// number SERNO, model MN, firmware VERSION, base MAC BMAC ...). Empty lines, lines starting
// with '#' and lines without '=' are no facts; a carriage return before the line feed is
// dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The node path of the file.
inline constexpr const char board_facts_path[] = "/etc/boardinfo";

// The facts of `text` in file order, as (key, value).
std::vector<std::pair<std::string, std::string>> parse_board_facts(std::string_view text);

// The value of the first fact named `key`; none when there is no such fact.
std::optional<std::string> board_fact(std::string_view text, std::string_view key);

// `text` with the value of the first fact `key` replaced by `value` (appended when there is no
// such fact); every other line kept as it stands.
std::string with_board_fact(std::string_view text, std::string_view key, std::string_view value);
