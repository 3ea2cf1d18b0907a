#include "compose.h"

#include "frame.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Every number read from a command is captured in 12 bytes.
constexpr unsigned number_capture = 12;

// The output of a command, captured with `width` as its limit: at most width - 1 characters,
// one trailing line feed removed. Empty when the command fails or prints nothing.
std::string read_text(command_runner &run, const std::vector<std::string> &argv, unsigned width)
{
    return run.output(argv, width);
}

long read_number(command_runner &run, const std::vector<std::string> &argv)
{
    return decimal_long(read_text(run, argv, number_capture).c_str());
}

template <typename... Args>
std::string key(const char *format, Args... args)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

std::string uci_text(command_runner &run, const std::string &k, unsigned width)
{
    return read_text(run, {"uci", "get", k}, width);
}
long uci_number(command_runner &run, const std::string &k)
{
    return read_number(run, {"uci", "get", k});
}
uint32_t uci_bit(command_runner &run, const std::string &k, unsigned bit)
{
    return static_cast<uint32_t>(uci_number(run, k) & 1) << bit;
}

template <size_t N>
void set_uci_text(command_runner &run, char (&field)[N], const std::string &k)
{
    set_text(field, uci_text(run, k, N));
}

template <size_t N>
void set_board_text(command_runner &run, char (&field)[N], const char *fact)
{
    set_text(field, read_text(run, {"boardinfo", fact}, N));
}

// The channel bandwidth of an HT mode such as "11ACVHT80": "11", capital letters, a number.
int16_t bandwidth_of(const std::string &htmode)
{
    int letters_end = -1;
    std::sscanf(htmode.c_str(), "11%*[A-Z]%n", &letters_end);
    if (letters_end < 0)
        return 0;
    const char *number = htmode.c_str() + letters_end;
    char *end = nullptr;
    long bw = std::strtol(number, &end, 10);
    return end == number ? 0 : static_cast<int16_t>(bw);
}

uint32_t power_level(const std::string &txpower)
{
    switch (txpower.empty() ? '\0' : txpower[0]) {
    case 'l': return 1;
    case 'm': return 2;
    case 'h': return 3;
    default: return 0;
    }
}

void compose_wifi_entry(command_runner &run, int r, wifi_entry &e)
{
    e.band = dev_idx_to_band[r];
    set_uci_text(run, e.ssid, key("wireless.@wifi-iface[%d].ssid", r));
    set_uci_text(run, e.key, key("wireless.@wifi-iface[%d].key", r));
    std::string encryption =
        uci_text(run, key("wireless.@wifi-iface[%d].encryption", r), sizeof e.encryption);
    set_text(e.encryption, encryption.substr(0, encryption.find('+')));
    set_uci_text(run, e.radius_server, key("wireless.@wifi-iface[%d].server", r));
    e.radius_port = static_cast<int16_t>(uci_number(run, key("wireless.@wifi-iface[%d].port", r)));

    uint32_t flags = 0;
    flags |= uci_bit(run, key("wifi-system.vap%d.vap_disabled", r + 1), 0);
    flags |= uci_bit(run, key("wireless.@wifi-iface[%d].ieee80211r", r), 5);
    flags |= uci_bit(run, key("wireless.@wifi-iface[%d].hidden", r), 1);
    e.channel = static_cast<uint16_t>(uci_number(run, key("wireless.wifi%d.channel", r)));
    flags |= power_level(uci_text(run, key("wifi-system.wifi%d.txpower", r), number_capture))
             << WIFI_POWER_SHIFT;
    flags |= uci_bit(run, key("wifi-system.wifi%d.mumimo", r), 3);
    e.rts = static_cast<int16_t>(uci_number(run, key("wifi-system.wifi%d.cts_rts", r)));
    e.bandwidth = bandwidth_of(uci_text(run, key("wifi-system.wifi%d.htmode", r), number_capture));
    if (e.band == 1)
        flags |= uci_bit(run, key("wifi-system.wifi%d.short_preamble", r), 2);
    else
        flags |= uci_bit(run, key("wifi-system.wifi%d.dfs", r), 4);
    e.flags = flags;
}

uint32_t settings_version(command_runner &run)
{
    return static_cast<uint32_t>(uci_number(run, "wifi-system.@wifi-system[0].wifi_conf_ver"));
}

void read_wifi_settings(command_runner &run, hivo_payload &p)
{
    wifi_settings &w = p.wifi;
    w.version = settings_version(run);
    w.smart = static_cast<uint16_t>(uci_number(run, "wifi-system.@wifi-system[0].smart"));
    w.band_steering =
        static_cast<uint8_t>(uci_number(run, "wifi-system.@wifi-system[0].bandsteering"));
    w.count = 2;
    for (int r = 0; r < 2; ++r) {
        wifi_entry e;
        std::memset(&e, 0, sizeof e);
        compose_wifi_entry(run, r, e);
        put_entry(p.bytes, WIFI_HEAD, static_cast<size_t>(r), e);
    }
}

// The settings are read one value at a time, and they may be changed meanwhile (a new version
// is written last). When the version read at the end differs from the one at the start, they
// are read again: a message never carries one version's number with another version's values,
// which a satellite that already applied the newer version would take as a change.
constexpr int settings_reads = 3;

void compose_wifi_settings(command_runner &run, hivo_payload &p)
{
    for (int read = 1;; ++read) {
        read_wifi_settings(run, p);
        if (settings_version(run) == p.wifi.version || read == settings_reads)
            return;
    }
}

void compose_join_offer(command_runner &run, const send_options &opt, info_join_offer &o)
{
    o.offer_id = opt.offer_id;
    set_uci_text(run, o.hostname, "system.@system[0].hostname");
    set_uci_text(run, o.ssid, key("wireless.@wifi-iface[%d].ssid", 0));
    set_uci_text(run, o.key, key("wireless.@wifi-iface[%d].key", 0));
    set_uci_text(run, o.country, "wifi-system.@wifi-system[0].country");
    set_uci_text(run, o.mode, "wifi-system.@wifi-system[0].mode");
}

// Runs the -c text as a shell command: running it is what this message asks for.
void compose_command_result(command_runner &run, const send_options &opt,
                            action_command_result &r)
{
    r.requester_pid = opt.requester_pid;
    if (opt.text.empty())
        return;  // nothing to run: status 0, no output
    if (opt.status_only) {
        r.status = run.run_quiet(opt.text.c_str());
        return;
    }
    char out[sizeof r.output];
    r.status = run.run_line(opt.text.c_str(), out, sizeof out);
    set_text(r.output, out);
}

}  // namespace

void compose_payload(command_runner &run, const send_options &opt, hivo_payload &p)
{
    const auto ftype = static_cast<uint32_t>(opt.ftype);
    const auto atype = static_cast<uint32_t>(opt.atype);
    if (ftype == HIVO_INFO) {
        switch (atype) {
        case INFO_TEXT: set_text(p.text.text, opt.text); break;
        case INFO_JOIN_OFFER: compose_join_offer(run, opt, p.join_offer); break;
        case INFO_NODE_IDENTITY:
            set_board_text(run, p.identity.serial, "SERNO");
            set_board_text(run, p.identity.base_mac, "BMAC");
            break;
        case INFO_NODE_LEAVE: set_board_text(run, p.leave.serial, "SERNO"); break;
        default: break;
        }
    } else if (ftype == HIVO_ACTION) {
        switch (atype) {
        case ACTION_RUN_COMMAND:
            p.run_command.requester_pid = static_cast<int32_t>(getpid());
            p.run_command.status_only = opt.status_only;
            set_text(p.run_command.command, opt.text);
            break;
        case ACTION_COMMAND_RESULT: compose_command_result(run, opt, p.command_result); break;
        case ACTION_SET_HOSTNAME: set_text(p.set_hostname.hostname, opt.text); break;
        default: break;
        }
    } else if (ftype == HIVO_WIFI && atype == WIFI_SETTINGS) {
        compose_wifi_settings(run, p);
    }
}
