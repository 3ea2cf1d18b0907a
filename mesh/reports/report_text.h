// The small text tools of the report handler: a command's output as a string (through the
// handler's command runner, as every command of the handler runs) and picking values out of
// a tool's output. JSON strings are the common json_quoted_ascii.
#pragma once

#include "command_runner.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The output of `argv`, at most `size` - 1 characters, as run_command captures it (one trailing
// line feed removed). `status`, when given, receives the exit code.
std::string report_capture(command_runner &run, const std::vector<std::string> &argv,
                           unsigned size, int *status = nullptr);

// `text` cut to what a capture of `size` holds (size - 1 characters; 0 keeps it whole).
std::string report_cut(std::string text, unsigned size);

// The text after `key` at the start of a line of `output`, up to the line end; empty when none.
std::string report_line_value(const std::string &output, const std::string &key);

// The text up to the first blank.
std::string report_first_word(const std::string &text);

// {"upload":"U","download":"D"}
std::string report_traffic_json(uint32_t upload, uint32_t download);
