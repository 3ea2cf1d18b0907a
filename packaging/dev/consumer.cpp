// A Wi-Fi information service as another team writes it against the installed dev package:
// hands one status report to handle_info_msg with services of its own and checks that the
// handler reached them. scripts/package builds it with pkg-config against the packages.
#include <node_report.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Answers every program and Redis command with nothing, and counts the calls.
class counting_services : public report_services {
public:
    int calls = 0;
    int run_line(const char *, char *out, unsigned size) override { return answer(out, size); }
    int run_quiet(const char *) override { return ++calls, 0; }
    int run_argv(const std::vector<std::string> &, char *out, unsigned size, bool) override
    {
        return answer(out, size);
    }
    std::string output(const std::vector<std::string> &, size_t, int *status) override
    {
        ++calls;
        if (status)
            *status = 0;
        return "";
    }
    redis_answer redis(uint16_t, const std::vector<std::string> &) override { return ++calls, redis_answer{}; }

private:
    int answer(char *out, unsigned size)
    {
        ++calls;
        if (out && size)
            out[0] = '\0';
        return 0;
    }
};

}  // namespace

int main()
{
    counting_services services;
    report_context ctx;
    ctx.services = &services;
    ctx.dest = 0;
    hivo_msg_type type{HIVO_INFO, INFO_NODE_STATUS};
    unsigned char payload[HIVO_MAX_PAYLOAD];
    std::memset(payload, 0, sizeof payload);
    const unsigned char mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    handle_info_msg(ctx, &type, payload, mac, sizeof payload);
    std::printf("%s: handler made %d calls\n", hivo_msg_name(HIVO_INFO, INFO_NODE_STATUS), services.calls);
    return services.calls > 0 ? 0 : 1;
}
