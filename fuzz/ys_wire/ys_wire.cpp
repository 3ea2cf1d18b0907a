// The IPC framework's wire: a request as the service reads it, fed in the pieces the receives
// give, and the head of a reply as the caller reads it. Whatever the pieces, the parser ends in
// the same state; a request it takes is one that encode_request writes back the same.
//
// Input: one byte giving the piece size (1..256), then the received bytes.
#include "fuzz_support.h"
#include "ys_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = static_cast<size_t>(data[0]) + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;

    ys::request_parser whole, pieces;
    whole.feed(bytes, n);
    for (size_t at = 0; at < n && pieces.current() == ys::request_parser::state::incomplete;
         at += piece)
        pieces.feed(bytes + at, std::min(piece, n - at));
    FUZZ_CHECK(whole.current() == pieces.current());
    if (whole.current() == ys::request_parser::state::complete) {
        FUZZ_CHECK(whole.method() == pieces.method() && whole.body() == pieces.body());
        FUZZ_CHECK(whole.method().size() <= ys::max_method && whole.body().size() <= ys::max_body);
        FUZZ_CHECK(whole.method().find('\0') == std::string::npos);
        std::string again = ys::encode_request(whole.method(), whole.body());
        FUZZ_CHECK(again.size() <= n && std::memcmp(again.data(), bytes, again.size()) == 0);
    }

    size_t body_len = 0;
    if (ys::read_reply_head(bytes, n, body_len)) {
        FUZZ_CHECK(body_len <= ys::max_body);
        std::string reply = ys::encode_reply(std::string(std::min(body_len, size_t{64}), 'x'));
        size_t again = 0;
        FUZZ_CHECK(ys::read_reply_head(reply.data(), reply.size(), again));
        FUZZ_CHECK(again == std::min(body_len, size_t{64}));
    }
    std::string name(bytes, std::min(n, size_t{80}));
    if (ys::valid_service_name(name))
        FUZZ_CHECK(name.find('/') == std::string::npos && name.find('.') == std::string::npos);
    return 0;
}
