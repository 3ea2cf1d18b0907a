// The bodies of kickd's requests as its handlers read them: the event mask of "exec" and the
// topic of "help". Neither throws, whatever the body (the handler of "help" runs in the daemon
// itself); a body that is not JSON gives no mask; a request written again as kickd writes JSON
// gives the same mask and topic; a "flag" given as a JSON integer or as its decimal text selects
// exactly that mask.
//
// Input: 4 bytes of a number, then the body (up to a zero byte, as ys_io_read gives it).
#include "fuzz_support.h"
#include "kickd_quiet.h"
#include "kickd_json.h"
#include "kickd_requests.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return kickd_quiet_log(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    int32_t number = in.take<int32_t>();
    std::string body = in.text(1 << 20);

    std::optional<int> mask = exec_mask(body);
    Json::Value request;
    if (!parse_json(body, request)) {
        FUZZ_CHECK(!mask);
    } else {
        std::string topic = help_topic(request);
        Json::Value again;
        FUZZ_CHECK(parse_json(write_json(request), again));
        FUZZ_CHECK(exec_mask(write_json(request)) == mask);
        if (request.isObject() && request["method"].isString() &&
            request["method"].asString().find('\0') == std::string::npos)
            FUZZ_CHECK(topic == request["method"].asString());
        if (!request.isObject() && !request.isNull())
            FUZZ_CHECK(!mask && topic.empty());
    }

    std::string n = std::to_string(number);
    FUZZ_CHECK(exec_mask("{\"flag\": " + n + "}") == number);
    FUZZ_CHECK(exec_mask("{\"flag\": \"" + n + "\"}") == number);
    FUZZ_CHECK(exec_mask("{\"flag\": " + n + ".5}") == std::nullopt);
    return 0;
}
