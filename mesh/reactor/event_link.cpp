/*
 * Connects to the relay's stream socket and cuts the byte stream into records of fixed size. open
 * must succeed before receive is called. receive gathers one record over as many recv calls as it
 * takes, and its time-outs give the caller regular chances to look at the running flag.
 */
#include "event_link.h"

#include "hivo_log.h"
#include "noderoot.h"
#include "unix_address.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

static constexpr const char log_module[] = "hivo_reactor";

bool event_link::open()
{
    sock_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock_) {
        LOG_E("socket create(%s) failed:%s\n", HIVO_EVENT_SERVER_PATH, strerror(errno));
        return false;
    }

    if (connect_unix(sock_.get(), node_path(std::string_view(HIVO_EVENT_SERVER_PATH))) < 0) {
        LOG_E("connect(%s) failed: %s\n", HIVO_EVENT_SERVER_PATH, strerror(errno));
        return false;
    }

    timeval timeout = {EVENT_RECEIVE_TIMEOUT_S, 0};
    if (setsockopt(sock_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0) {
        LOG_E("setsockopt failed: %s\r\n", strerror(errno));
        return false;
    }
    return true;
}

receive_result event_link::receive(uint8_t (&raw)[sizeof(event_record)],
                                   const volatile sig_atomic_t &running)
{
    std::memset(raw, 0, sizeof raw);
    size_t got = 0;
    while (got < sizeof raw) {
        // Asks only for what is still missing, so no byte of the next record is taken: after 1000
        // of 1500 bytes, the next call requests 500 at offset 1000.
        ssize_t n = recv(sock_.get(), raw + got, sizeof raw - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        // A close in the middle of a record ends here as well; the partial bytes are not reported
        // as a record.
        if (n == 0)
            return receive_result::closed;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Only a time-out between records may return while the reactor runs. Returning with
            // part of a record read would make the next call start in its middle.
            if (got == 0)
                return receive_result::timeout;
            // The rest of a record is still on its way.
            if (!running)
                return receive_result::timeout;
            continue;
        }
        LOG_E("recv() failed: %s\n", strerror(errno));
        return receive_result::failed;
    }
    return receive_result::record;
}
