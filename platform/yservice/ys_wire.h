// The framework's wire format and socket names, shared by the service and the caller side.
//
// Request: "YSRQ", u32 method length, u32 body length, the method bytes, the body bytes.
// Reply:   "YSRP", u32 body length, the body bytes.
// Numbers are little-endian. One request and at most one reply per connection.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ys {

constexpr size_t max_method = 255;
constexpr size_t max_body = 1 << 20;
constexpr size_t request_header_size = 12;
constexpr size_t reply_header_size = 8;

// Valid names have 1 to 64 bytes, none of them '/', '.', a control character or a space,
// so that the name is one file name under the socket folder and svcinvoke can split at '.'.
bool valid_service_name(std::string_view name);

// The socket of service `name` (node path /var/run/yservice/NAME); false when the name is
// invalid or the path does not fit a socket address.
bool service_address(std::string_view name, sockaddr_un &addr);
// The socket folder on this node.
std::string service_dir();

std::string encode_request(std::string_view method, std::string_view body);
std::string encode_reply(std::string_view body);

// A request as it comes in, fed chunk by chunk.
class request_parser {
public:
    enum class state { incomplete, complete, malformed };

    // Appends received bytes; bytes after a complete request are ignored.
    state feed(const char *data, size_t len);
    state current() const { return state_; }
    const std::string &method() const { return method_; }
    std::string &body() { return body_; }

private:
    state check();

    std::string buf_;
    std::string method_, body_;
    state state_ = state::incomplete;
};

// The head of a reply (`reply_header_size` bytes): true with the body length when it is one
// and the body is not too long.
bool read_reply_head(const char *head, size_t size, size_t &body_len);

// Reads a little-endian u32 from 4 bytes.
uint32_t get_u32(const char *p);

// Writes all of `data` to a socket, without SIGPIPE. False when it cannot.
bool send_all(int fd, std::string_view data);

}  // namespace ys
