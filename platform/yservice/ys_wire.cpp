/*
 * Builds and reads the framed messages that both ends exchange, and maps service names to socket
 * paths. The encoders return a whole frame as one string, which send_all then writes out. In the
 * other direction, the request parser collects chunks until a frame is complete or malformed,
 * while a reply's head is checked separately so that its reader knows how many body bytes to
 * await. The encoders do not check sizes; the limits are applied when a frame is read.
 */
#include "ys_wire.h"
#include "unix_address.h"

#include "noderoot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace ys {

namespace {

constexpr char request_magic[4] = {'Y', 'S', 'R', 'Q'};
constexpr char reply_magic[4] = {'Y', 'S', 'R', 'P'};

// Low byte first: 300 is written as the bytes 2c 01 00 00.
void put_u32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

uint32_t get_u32(const char *p)
{
    uint32_t v = 0;
    // Starts at the highest byte. The cast keeps bytes from 0x80 up from being sign-extended into
    // the rest of the value.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

bool valid_service_name(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f || c == '/' || c == '.')
            return false;
    return true;
}

std::string service_dir() { return node_path(std::string_view("/var/run/yservice")); }

bool service_address(std::string_view name, sockaddr_un &addr)
{
    if (!valid_service_name(name))
        return false;
    return unix_address(service_dir() + "/" + std::string(name), addr);
}

std::string encode_request(std::string_view method, std::string_view body)
{
    std::string out(request_magic, sizeof request_magic);
    put_u32(out, static_cast<uint32_t>(method.size()));
    put_u32(out, static_cast<uint32_t>(body.size()));
    out.append(method);
    out.append(body);
    return out;
}

std::string encode_reply(std::string_view body)
{
    std::string out(reply_magic, sizeof reply_magic);
    put_u32(out, static_cast<uint32_t>(body.size()));
    out.append(body);
    return out;
}

bool read_reply_head(const char *head, size_t size, size_t &body_len)
{
    if (size < reply_header_size || std::memcmp(head, reply_magic, sizeof reply_magic) != 0)
        return false;
    body_len = get_u32(head + sizeof reply_magic);
    return body_len <= max_body;
}

request_parser::state request_parser::feed(const char *data, size_t len)
{
    // Complete and malformed are final: later bytes change neither the state nor the parsed method
    // and body.
    if (state_ != state::incomplete)
        return state_;
    buf_.append(data, len);
    state_ = check();
    if (state_ != state::incomplete)
        buf_.clear();
    return state_;
}

request_parser::state request_parser::check()
{
    // Compares only the bytes received so far, so a wrong first byte is rejected without waiting
    // for a full header.
    size_t magic_part = std::min(buf_.size(), sizeof request_magic);
    if (std::memcmp(buf_.data(), request_magic, magic_part) != 0)
        return state::malformed;
    if (buf_.size() < request_header_size)
        return state::incomplete;
    size_t method_len = get_u32(buf_.data() + 4);
    size_t body_len = get_u32(buf_.data() + 8);
    // Checked before waiting for the announced bytes, so a request cannot make the buffer grow
    // towards a huge length.
    if (method_len > max_method || body_len > max_body)
        return state::malformed;
    // A 3-byte method and a 5-byte body need 12 + 3 + 5 = 20 bytes; with 19 the request is still
    // incomplete.
    if (buf_.size() < request_header_size + method_len + body_len)
        return state::incomplete;
    method_.assign(buf_, request_header_size, method_len);
    if (method_.find('\0') != std::string::npos)
        return state::malformed;
    body_.assign(buf_, request_header_size + method_len, body_len);
    return state::complete;
}

bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // Also reached when a send time limit runs out. Part of the data may have gone out by
        // then, so the connection cannot carry another frame.
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace ys
