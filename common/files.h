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

// How write_file_atomic sets the mode of the file it writes: the mode of the file it replaces
// (`mode` for a new one), or `mode` in every case.
enum class file_mode { kept, set };

// Replaces the file at `path` (a host path) with `text` as a whole: a reader sees the old
// content or the new, never a part, and a crash leaves one of them. The text goes to a
// temporary file of a name of its own beside it (two writers of one file never share one), is
// synced to the disk, takes its mode and is renamed over `path`; the temporary is removed when
// any step fails. False when it fails, with errno set and, when given, `error` saying which
// step failed ("cannot write PATH: REASON").
bool write_file_atomic(const std::string &path, std::string_view text, unsigned mode = 0644,
                       file_mode how = file_mode::kept, std::string *error = nullptr);

// `text` cut at line feeds; a last line without one counts, no empty line follows a final one.
std::vector<std::string> split_lines(std::string_view text);
