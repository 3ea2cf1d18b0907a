// The buffer of one request: its body first, the reply once the handler rewrites it.
#pragma once

#include <string>

struct ys_io {
    int fd;          // the connection; owned by the handler, not by the buffer
    std::string data;
    bool replied = false;
};
