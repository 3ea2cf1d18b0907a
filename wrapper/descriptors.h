// Open file descriptors of this process, so that the wrapper's own files (its logs) do not
// leak into the daemon it runs while descriptors it inherited are handed on.
#pragma once

#include <vector>

// The descriptors open now, in ascending order (empty when /proc/self/fd cannot be read).
std::vector<int> open_descriptors();

// Marks every open descriptor that is not in `keep` close-on-exec.
void close_on_exec_all_but(const std::vector<int> &keep);
