// The send tool's view of the relay: the relay's frame socket of the node (the shared
// stand-in), and the reactor of the requesting node, which answers each remote command request
// by writing a result into the requester's FIFO.
#pragma once

#include "frame.h"
#include "payloads.h"
#include "relay_standin.h"
#include "testsupport.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sendtest {

// The bytes of a result as the reactor writes them; `size` below 520 makes a short write.
struct reply {
    int32_t status = 0;
    std::string output;
    size_t size = sizeof(command_reply);
};

// Writes `r` into the FIFO of process `pid` of `node`, once the process waits on it.
inline bool write_reply(const ts::Node &node, int pid, const reply &r, int timeout_ms = 10000)
{
    command_reply result;
    std::memset(&result, 0, sizeof result);
    result.requester_pid = pid;
    result.status = r.status;
    set_text(result.output, r.output);
    std::string path = node.path("/tmp/hivo_msg_" + std::to_string(pid));
    int fd = -1;
    ts::wait_until(
        [&] {
            struct stat st;
            if (lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
                return false;
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until it reads
            return fd >= 0;
        },
        timeout_ms);
    if (fd < 0)
        return false;
    bool ok = write(fd, &result, r.size) == static_cast<ssize_t>(r.size);
    close(fd);
    return ok;
}

// The relay's frame socket of the node (testsupport's frame_socket); it can play the reactor
// of the requesting node as well.
class relay_standin : public ts::frame_socket {
public:
    using ts::frame_socket::frame_socket;

    // Answers every remote command request with the next of `replies` (the last one repeats).
    static handler reactor(const ts::Node &node, std::vector<reply> replies)
    {
        auto next = std::make_shared<size_t>(0);
        return [&node, replies, next](const hivo_frame &f) {
            hivo_header h = ts::header_of(f);
            if (h.ftype != HIVO_ACTION || h.atype != ACTION_RUN_COMMAND)
                return;
            action_run_command request;
            std::memcpy(&request, f.data + sizeof h, sizeof request);
            const reply &r = replies[std::min(*next, replies.size() - 1)];
            ++*next;
            write_reply(node, request.requester_pid, r);
        };
    }
};

using ts::header_of;
using ts::mac_of;
using ts::payload_of;

}  // namespace sendtest
