// The statistics path of radiodump: a vendor event's attribute stream through its event
// handler, the reply attribute through the statistics module "htt_fw_stats" (reply header and
// TLVs), and the peer MAC text of its command line. The module library registers itself when
// it loads, as it does in radiodump.
//
// Input: the cookie the run expects (u32), one byte choosing the path (0 event, 1 reply part
// straight to the module, 2 peer MAC text), then the bytes.
#include "fuzz_support.h"
#include "fw_stats_event.h"
#include "registry.h"

#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The module prints every reply part, and a line for every broken one.
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    fuzz_quiet_stderr();
    std::strncpy(target_ifname, "ath0", sizeof target_ifname);
    active_module = radiodump_find_module("htt_fw_stats");
    FUZZ_CHECK(active_module != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    expected_cookie = in.take<uint32_t>();
    uint8_t which = in.take<uint8_t>() % 3;
    std::string_view rest = in.rest();
    // The bytes in a buffer of their own size, so that any read past them is seen.
    std::vector<uint8_t> bytes(rest.begin(), rest.end());
    if (which == 0) {
        reply_done.store(false);
        char ifname[] = "ath0";
        fw_stats_event(ifname, fw_stats_event_subcmd, bytes.empty() ? nullptr : bytes.data(),
                       bytes.size());
    } else if (which == 1) {
        int r = active_module->handle_reply(bytes.data(), static_cast<uint32_t>(bytes.size()));
        FUZZ_CHECK(r == -1 || r == 0 || r == 1);
    } else {
        std::string text(rest);
        uint8_t mac[6];
        if (extract_mac_addr(mac, text.c_str()) == 0)
            FUZZ_CHECK(std::strlen(text.c_str()) >= 12);  // two digits for each byte
    }
    return 0;
}
