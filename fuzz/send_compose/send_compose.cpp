// The send tool's command line through its option reader, then the composition of the payload,
// with a fake runner that answers the uci and boardinfo reads (and the satellite list of -b,
// and the -c command of a command result) from canned answers of the input.
//
// Checks: every command is one of the tool's fixed forms (a uci key of the settings it reads,
// a board fact, the satellite list line, or the -c text itself for a command result, which is
// what that message asks to run); every destination is at most a MAC text long; the payload
// size is the catalogue size of the pair and nothing is written beyond it; every text is cut
// to its field and zero-terminated within it, and holds what was read or given.
//
// Input: eight canned answers (a status byte and a text ended by a zero byte each), then the
// arguments after the program name, each ended by a zero byte.
#include "compose.h"
#include "fake_runner.h"
#include "frame.h"
#include "fuzz_support.h"
#include "payloads.h"
#include "send_options.h"

#include <cstdio>
#include <set>
#include <unistd.h>

namespace {

fake_runner runner;
std::set<std::string> uci_keys;

constexpr const char satellites_line[] =
    "rowctl select satellites -c mac_bh -w status=3 | sed -n 's/^mac_bh = \\(.*\\)$/\\1/p'";

void make_keys()
{
    for (const char *k : {"system.@system[0].hostname", "wifi-system.@wifi-system[0].country",
                          "wifi-system.@wifi-system[0].mode", "wifi-system.@wifi-system[0].smart",
                          "wifi-system.@wifi-system[0].bandsteering",
                          "wifi-system.@wifi-system[0].wifi_conf_ver"})
        uci_keys.insert(k);
    for (int r = 0; r < 2; ++r) {
        std::string iface = "wireless.@wifi-iface[" + std::to_string(r) + "].";
        for (const char *o :
             {"ssid", "key", "encryption", "server", "port", "ieee80211r", "hidden"})
            uci_keys.insert(iface + o);
        std::string dev = "wifi-system.wifi" + std::to_string(r) + ".";
        for (const char *o : {"txpower", "mumimo", "cts_rts", "htmode", "short_preamble", "dfs"})
            uci_keys.insert(dev + o);
        uci_keys.insert("wireless.wifi" + std::to_string(r) + ".channel");
        uci_keys.insert("wifi-system.vap" + std::to_string(r + 1) + ".vap_disabled");
    }
}

void check_calls(const send_options &opt)
{
    for (const auto &call : runner.calls()) {
        if (call.shell) {
            bool command_result = opt.ftype == static_cast<int>(HIVO_ACTION) &&
                                  opt.atype == static_cast<int>(ACTION_COMMAND_RESULT);
            FUZZ_CHECK(call.words[0] == satellites_line ||
                       (command_result && call.words[0] == opt.text));
            continue;
        }
        bool uci = call.words.size() == 3 && call.words[0] == "uci" && call.words[1] == "get" &&
                   uci_keys.count(call.words[2]) != 0;
        bool board = call.words.size() == 2 && call.words[0] == "boardinfo" &&
                     (call.words[1] == "SERNO" || call.words[1] == "BMAC");
        if (!uci && !board)
            std::fprintf(fuzz_report_stream(), "not one of the tool's reads: %s\n", call.words[0].c_str());
        FUZZ_CHECK(uci || board);
    }
}

// The output last given for `words`; empty when it was not read.
std::string read_value(const std::vector<std::string> &words)
{
    std::string value;
    for (const auto &call : runner.calls())
        if (!call.shell && call.words == words)
            value = call.given;
    return value;
}

std::string uci_value(const std::string &key) { return read_value({"uci", "get", key}); }

// The field holds `value` cut to its width - 1 characters, and zeros after it.
template <size_t N>
void check_text(const char (&field)[N], const std::string &value)
{
    size_t n = std::min(value.size(), N - 1);
    FUZZ_CHECK(std::memcmp(field, value.data(), n) == 0);
    for (size_t i = n; i < N; ++i)
        FUZZ_CHECK(field[i] == '\0');
}

long catalogue_size(uint32_t ftype, uint32_t atype)
{
    struct pair_size {
        uint32_t ftype, atype;
        long size;
    };
    static const pair_size sizes[] = {
        {HIVO_INFO, INFO_TEXT, 512},          {HIVO_INFO, INFO_JOIN_OFFER, 177},
        {HIVO_INFO, INFO_UNNAMED_2, 18},      {HIVO_INFO, INFO_NODE_IDENTITY, 54},
        {HIVO_INFO, INFO_NODE_STATUS, 126},   {HIVO_INFO, INFO_NODE_RADIOS, 38},
        {HIVO_INFO, INFO_NODE_CLIENTS, 28},   {HIVO_INFO, INFO_ACK, 0},
        {HIVO_INFO, INFO_NODE_LEAVE, 12},     {HIVO_ACTION, ACTION_RUN_COMMAND, 520},
        {HIVO_ACTION, ACTION_COMMAND_RESULT, 520}, {HIVO_ACTION, ACTION_RENEW_DHCP, 0},
        {HIVO_ACTION, ACTION_SET_HOSTNAME, 64}, {HIVO_ACTION, ACTION_FW_UPGRADE, 288},
        {HIVO_ACTION, ACTION_FACTORY_RESET, 0},
        // The settings of the two radios the tool composes.
        {HIVO_WIFI, WIFI_SETTINGS, 10 + 2 * 145},
    };
    for (const auto &s : sizes)
        if (s.ftype == ftype && s.atype == atype)
            return s.size;
    return 0;
}

void check_wifi(const hivo_payload &p)
{
    for (size_t r = 0; r < 2; ++r) {
        wifi_entry e = get_entry<wifi_entry>(p.bytes, WIFI_HEAD, r);
        std::string iface = "wireless.@wifi-iface[" + std::to_string(r) + "].";
        check_text(e.ssid, uci_value(iface + "ssid"));
        check_text(e.key, uci_value(iface + "key"));
        std::string encryption = uci_value(iface + "encryption");
        check_text(e.encryption, encryption.substr(0, encryption.find('+')));
        check_text(e.radius_server, uci_value(iface + "server"));
        FUZZ_CHECK(e.band == dev_idx_to_band[r]);
    }
}

void check_payload(const send_options &opt, const hivo_payload &p)
{
    auto ftype = static_cast<uint32_t>(opt.ftype), atype = static_cast<uint32_t>(opt.atype);
    long size = hivo_payload_size(ftype, atype, p.bytes);
    FUZZ_CHECK(size == catalogue_size(ftype, atype));
    for (size_t i = static_cast<size_t>(size); i < sizeof p.bytes; ++i)
        FUZZ_CHECK(p.bytes[i] == 0);

    if (ftype == HIVO_INFO && atype == INFO_TEXT) {
        check_text(p.text.text, opt.text);
    } else if (ftype == HIVO_INFO && atype == INFO_JOIN_OFFER) {
        FUZZ_CHECK(p.join_offer.offer_id == opt.offer_id);
        check_text(p.join_offer.hostname, uci_value("system.@system[0].hostname"));
        check_text(p.join_offer.ssid, uci_value("wireless.@wifi-iface[0].ssid"));
        check_text(p.join_offer.key, uci_value("wireless.@wifi-iface[0].key"));
        check_text(p.join_offer.country, uci_value("wifi-system.@wifi-system[0].country"));
        check_text(p.join_offer.mode, uci_value("wifi-system.@wifi-system[0].mode"));
    } else if (ftype == HIVO_INFO && atype == INFO_NODE_IDENTITY) {
        check_text(p.identity.serial, read_value({"boardinfo", "SERNO"}));
        check_text(p.identity.base_mac, read_value({"boardinfo", "BMAC"}));
    } else if (ftype == HIVO_INFO && atype == INFO_NODE_LEAVE) {
        check_text(p.leave.serial, read_value({"boardinfo", "SERNO"}));
    } else if (ftype == HIVO_ACTION && atype == ACTION_RUN_COMMAND) {
        FUZZ_CHECK(p.run_command.status_only == opt.status_only);
        check_text(p.run_command.command, opt.text);
    } else if (ftype == HIVO_ACTION && atype == ACTION_COMMAND_RESULT) {
        FUZZ_CHECK(p.command_result.requester_pid == opt.requester_pid);
        std::string output = opt.text.empty() || opt.status_only != 0 || runner.calls().empty()
                                 ? std::string()
                                 : runner.calls().back().given;
        check_text(p.command_result.output, output);
    } else if (ftype == HIVO_ACTION && atype == ACTION_SET_HOSTNAME) {
        check_text(p.set_hostname.hostname, opt.text);
    } else if (ftype == HIVO_WIFI && atype == WIFI_SETTINGS) {
        check_wifi(p);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    make_keys();
    opterr = 0;  // the option reader logs what it skips; getopt need not print it too
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    runner.reset(take_answers(in, 8));
    std::vector<std::string> words = {"hivo_send"};
    while (in.left() > 0 && words.size() < 24)
        words.push_back(in.text(600));
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    send_options opt;
    optind = 0;  // getopt starts afresh
    parse_send_options(runner, static_cast<int>(words.size()), argv.data(), opt);
    for (const auto &d : opt.destinations)
        FUZZ_CHECK(d.size() <= MAC_TEXT_LENGTH);
    if (opt.ftype == -1 || opt.atype == -1) {
        check_calls(opt);
        return 0;
    }
    hivo_payload payload;
    compose_payload(runner, opt, payload);
    check_calls(opt);
    check_payload(opt, payload);
    return 0;
}
