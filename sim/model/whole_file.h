// A file written whole: readers see the old text or the new, never a part.
#pragma once

#include <string>

// Writes `text` to `path` (a host path) through a temporary file beside it that is then
// renamed over it; the temporary is removed when that fails. False when it cannot be written.
bool write_whole_file(const std::string &path, const std::string &text, unsigned mode = 0644);
