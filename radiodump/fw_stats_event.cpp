#include "fw_stats_event.h"

#include <netlink/attr.h>

#include <climits>
#include <cstdio>
#include <cstring>

char target_ifname[16];
radiodump_module *active_module = nullptr;
uint32_t expected_cookie = 0;
std::atomic<bool> reply_done{false};

namespace {

// libnl's nla_parse without a policy accepts any byte stream and silently drops what does not
// form an attribute; an attribute stream with bytes left over is malformed.
bool well_formed(nlattr *head, int len)
{
    nlattr *pos;
    int rem;
    nla_for_each_attr(pos, head, len, rem) {}
    return rem <= 0;
}

bool for_this_interface(const char *ifname)
{
    return ifname != nullptr && std::strncmp(ifname, target_ifname, sizeof target_ifname) == 0;
}

}  // namespace

extern "C" void fw_stats_event(char *ifname, int subcmd, uint8_t *data, size_t len)
{
    if (subcmd != fw_stats_event_subcmd || !for_this_interface(ifname))
        return;
    // One request per run: parts that come after the complete reply are not handed on.
    if (reply_done.load() || active_module == nullptr)
        return;

    nlattr *tb[fw_stats_max_attr + 1];
    auto *head = reinterpret_cast<nlattr *>(data);
    if ((data == nullptr && len != 0) || len > INT_MAX ||
        nla_parse(tb, fw_stats_max_attr, head, static_cast<int>(len), nullptr) != 0 ||
        !well_formed(head, static_cast<int>(len))) {
        std::puts("INVALID EVENT");
        std::fflush(stdout);
        return;
    }

    nlattr *reply = tb[fw_stats_reply_attr];
    void *payload = reply != nullptr ? nla_data(reply) : nullptr;
    if (payload == nullptr) {
        std::puts("ERROR!! radiodump received with NULL data");
        std::fflush(stdout);
        return;
    }
    // The module gets the bytes of the reply attribute, not the whole event, so that it can
    // never read past the payload.
    auto payload_len = static_cast<uint32_t>(nla_len(reply));
    if (active_module->reply_cookie(payload, payload_len) != expected_cookie)
        return;
    if (active_module->handle_reply(payload, payload_len) == 1)
        reply_done.store(true);
}
