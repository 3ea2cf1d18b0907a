// The nl80211 substitute: the netlink messages between the wrapper and the simulated driver
// (vendor commands, acknowledgements, vendor events) and the driver's setup file. A message
// that decodes is encoded again into one that decodes to the same values; a setup that parses
// names only radios with a name.
//
// Input: one byte choosing the parser (0 command, 1 ack, 2 event, 3 setup text), then the bytes.
#include "fuzz_support.h"
#include "nl_messages.h"
#include "sim_config.h"

using namespace nl80211_sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t which = data[0] % 4;
    std::vector<uint8_t> msg(data + 1, data + size);
    if (which == 0) {
        command c;
        uint32_t seq = 0;
        if (!decode_command(msg, c, seq))
            return 0;
        command again;
        uint32_t seq2 = 0;
        auto encoded = encode_command(c, seq);
        if (encoded.empty())
            return 0;  // an interface name the encoder cannot carry
        FUZZ_CHECK(decode_command(encoded, again, seq2));
        FUZZ_CHECK(seq2 == seq && again.ifname == c.ifname && again.vendor_cmd == c.vendor_cmd &&
                   again.generic_cmd == c.generic_cmd && again.data == c.data);
    } else if (which == 1) {
        uint32_t seq = 0;
        int error = 0;
        if (!decode_ack(msg, seq, error))
            return 0;
        uint32_t seq2 = 0;
        int error2 = 0;
        FUZZ_CHECK(decode_ack(encode_ack(seq, error), seq2, error2));
        FUZZ_CHECK(seq2 == seq && error2 == error);
    } else if (which == 2) {
        vendor_event e;
        if (!decode_event(msg, e))
            return 0;
        auto encoded = encode_event(e);
        if (encoded.empty())
            return 0;
        vendor_event again;
        FUZZ_CHECK(decode_event(encoded, again));
        FUZZ_CHECK(again.ifname == e.ifname && again.subcmd == e.subcmd && again.data == e.data);
    } else {
        config cfg;
        std::string error;
        std::string text(msg.begin(), msg.end());
        if (!parse_config(text, cfg, error)) {
            FUZZ_CHECK(!error.empty());
            return 0;
        }
        for (const auto &r : cfg.radios) {
            FUZZ_CHECK(!r.ifname.empty());
            FUZZ_CHECK(cfg.find(r.ifname) != nullptr);
            for (const auto &e : r.events)
                FUZZ_CHECK(e.delay_ms >= 0);
        }
    }
    return 0;
}
