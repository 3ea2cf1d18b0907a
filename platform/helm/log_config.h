// The one place where the log files of every libhelm user are configured.
#pragma once

#include <cstddef>

namespace helm {

// Every record: date and time, level, process id, source file, line, function signature, message.
constexpr const char record_format[] = "%datetime{%Y-%M-%d %H:%m:%s,%g} %level [%pid] %fbase:%line %func: %msg";

// Size limit of one log file. A record that would take the file past it first moves the file to
// "<file>.1" (replacing the older copy), so one log id holds at most 2 x 2 x 256 KiB on a node
// whose /var/log lives in memory, whatever a program logs.
constexpr std::size_t max_log_file_size = 256 * 1024;

// Suffix of the one older copy.
constexpr const char rotated_suffix[] = ".1";

}  // namespace helm
