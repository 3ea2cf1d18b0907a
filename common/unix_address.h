// Unix socket addresses for host paths (a node path goes through node_path first).
#pragma once

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

// Fills `addr` for `path`; false, with errno ENAMETOOLONG, when the path does not fit the
// address: a path is never bound or connected to cut short.
inline bool unix_address(std::string_view path, sockaddr_un &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Connects the Unix socket `fd` to `path`: 0, or -1 with errno set.
inline int connect_unix(int fd, std::string_view path)
{
    sockaddr_un addr;
    if (!unix_address(path, addr))
        return -1;
    return connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
}
