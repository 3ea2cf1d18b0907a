// Whole files as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The whole content of the file at `path` (a host path) into `text`; false when it cannot be
// opened or read (then `text` is empty).
bool read_file(const std::string &path, std::string &text);
// The whole content, empty when the file cannot be read.
std::string read_file(const std::string &path);

// `text` cut at line feeds; a last line without one counts, no empty line follows a final one.
std::vector<std::string> split_lines(std::string_view text);
