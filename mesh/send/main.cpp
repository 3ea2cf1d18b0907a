// hivo_send: composes one mesh message and hands it to the local relay for every destination;
// for a remote command it waits for each destination's result.
#include "compose.h"
#include "frame.h"
#include "hivo_log.h"
#include "join_offers.h"
#include "mac_text.h"
#include "payloads.h"
#include "reply_wait.h"
#include "send_options.h"

#include <cstring>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_send";

namespace {

constexpr int exit_failed = 255;

bool is_run_command(const send_options &opt)
{
    return opt.ftype == static_cast<int>(HIVO_ACTION) && opt.atype == static_cast<int>(ACTION_RUN_COMMAND);
}

bool is_join_offer(const send_options &opt)
{
    return opt.ftype == static_cast<int>(HIVO_INFO) && opt.atype == static_cast<int>(INFO_JOIN_OFFER);
}

// The reactor takes the identity of a node only after an offer to it: the offer is recorded
// before it goes out, since the answer may come back before the send returns. A destination
// that is no MAC text reaches nobody, so nothing is recorded for it.
void record_offer(const std::string &destination, const hivo_payload &payload)
{
    uint8_t mac[6];
    if (parse_mac(destination, mac))
        record_join_offer(mac, payload.join_offer.offer_id);
}

// Sends to every destination in list order; for a remote command, waits for each reply.
// Result: the exit status of the tool.
int send_all(const send_options &opt, const hivo_payload &payload)
{
    hivo_msg_type type{static_cast<uint32_t>(opt.ftype), static_cast<uint32_t>(opt.atype)};
    int status = 0;
    for (const auto &destination : opt.destinations) {
        if (is_join_offer(opt))
            record_offer(destination, payload);
        char mac[MAC_TEXT_LENGTH + 1] = {};
        std::memcpy(mac, destination.data(), destination.size());  // split in place by the send
        hivo_sendto(mac, &type, payload.bytes);
        if (is_run_command(opt)) {
            int result = get_result_of_cmd(opt.timeout, 0, static_cast<int>(getpid()));
            status = result < 0 ? exit_failed : result & 0xff;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char *argv[])
{
    open_log(argv[0]);
    send_options opt;
    parse_send_options(system_commands(), argc, argv, opt);
    if (opt.ftype == -1 || opt.atype == -1) {
        LOG_E("Message type missing: -f and -a are required\n");
        close_log();
        return exit_failed;
    }
    hivo_payload payload;
    compose_payload(system_commands(), opt, payload);
    int status = send_all(opt, payload);
    close_log();
    return status;
}
