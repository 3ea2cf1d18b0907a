// The open descriptors of this process, so that libhelm can mark close-on-exec the ones that
// easylogging++ opens behind its back.
#pragma once

#include <vector>

// The descriptors open now, in ascending order (empty when /proc/self/fd cannot be read).
std::vector<int> open_descriptors();

// Marks every open descriptor that is not in `keep` (ascending) close-on-exec.
void close_on_exec_all_but(const std::vector<int> &keep);
