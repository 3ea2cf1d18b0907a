#include "info_server.h"

#include "hivo_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

static constexpr const char log_module[] = "wifi_infod";

namespace {

// Room for the reports of a whole mesh that reports at once.
constexpr int BACKLOG = 128;

// Reports come from the node's own mesh programs: root, or the user the service runs as.
bool peer_allowed(int conn)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        LOG_E("Cannot read the peer of a report: %s\n", strerror(errno));
        return false;
    }
    // The effective user counts here, so a service running as user 1000 takes reports from 0 and
    // 1000 only.
    if (cred.uid == 0 || cred.uid == geteuid())
        return true;
    LOG_E("Report from pid %d of user %u refused\n", static_cast<int>(cred.pid),
          static_cast<unsigned>(cred.uid));
    return false;
}

}  // namespace

int open_info_server(const char *path)
{
    unique_fd sock(create_and_bind_unix_socket(path));
    if (!sock)
        return -1;
    if (listen(sock.get(), BACKLOG) < 0) {
        LOG_E("Listen(%s) failed: %s\n", path, strerror(errno));
        return -1;
    }
    // Ownership passes to the caller; on the failure path above, the wrapper closes the socket
    // instead.
    return sock.release();
}

bool read_info_unit(int conn, info_unit &unit, int timeout_ms)
{
    std::memset(unit.bytes, 0, sizeof unit.bytes);
    unit.received = 0;
    if (!peer_allowed(conn))
        return false;

    uint8_t wire[HIVO_DATA_SIZE] = {};
    size_t got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got < sizeof wire) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        pollfd p{conn, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t n = recv(conn, wire + got, sizeof wire - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    bool usable = read_info_wire(wire, got, unit);
    if (unit.received < sizeof(hivo_header)) {
        LOG_E("Short report unit: %zu bytes\n", unit.received);
        return false;
    }
    if (!usable) {
        LOG_E("Drop the status report of %zu bytes: its serial did not arrive whole\n",
              unit.payload_len());
        return false;
    }
    if (unit.fit.count_lowered) {
        hivo_msg_type type = unit.type();
        LOG_E("The %s report of %s counts %ld entries, %zu arrived: only those are handled\n",
              type.atype == INFO_NODE_RADIOS ? "radio" : "client",
              node_report_serial(type.atype, unit.payload()).c_str(), unit.fit.counted,
              unit.fit.entries);
    }
    return true;
}
