// node_reporter: the reporting service of a simulated satellite. It composes the node reports
// info_node_status, info_node_radios and info_node_clients from the node's board facts, its
// settings and its state file "/etc/node_reporter.json", and posts them to the central node
// through the local relay.
//
//   node_reporter [-m CAP_MAC] [-k KINDS] [-f STATE_FILE] [-i SECONDS]
//
// CAP_MAC defaults to uci wifi-system.@wifi-system[0].cap_bh_mac. KINDS is a comma list of
// status, radios and clients (default all three). With -i it reports every SECONDS until
// SIGTERM or SIGINT; otherwise once. Exit status: 0 when every report was handed to the
// relay, 1 when one was not or no destination is known, 2 for a bad command line.
#include "child_process.h"
#include "frame.h"
#include "hivo_log.h"
#include "journal.h"
#include "noderoot.h"
#include "report_compose.h"
#include "stop_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

static constexpr const char log_module[] = "node_reporter";

namespace {

constexpr const char DEFAULT_STATE[] = "/etc/node_reporter.json";

volatile sig_atomic_t keep_running = 1;
void on_stop(int) { keep_running = 0; }

struct options {
    std::string cap_mac;
    std::string state_file = DEFAULT_STATE;
    bool status = true, radios = true, clients = true;
    long interval = 0;
};

int usage(const char *self)
{
    std::fprintf(stderr,
                 "usage: %s [-m CAP_MAC] [-k status,radios,clients] [-f STATE_FILE] "
                 "[-i SECONDS]\n",
                 self);
    return 2;
}

bool parse_kinds(const std::string &list, options &o)
{
    o.status = o.radios = o.clients = false;
    std::istringstream in(list);
    for (std::string kind; std::getline(in, kind, ',');) {
        if (kind == "status")
            o.status = true;
        else if (kind == "radios")
            o.radios = true;
        else if (kind == "clients")
            o.clients = true;
        else
            return false;
    }
    return o.status || o.radios || o.clients;
}

bool parse_options(int argc, char *argv[], options &o)
{
    int opt;
    while ((opt = getopt(argc, argv, "m:k:f:i:")) != -1) {
        switch (opt) {
        case 'm': o.cap_mac = optarg; break;
        case 'k':
            if (!parse_kinds(optarg, o))
                return false;
            break;
        case 'f': o.state_file = optarg; break;
        case 'i': {
            char *end = nullptr;
            o.interval = std::strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || o.interval < 1 || o.interval > 86400)
                return false;
            break;
        }
        default: return false;
        }
    }
    return optind == argc;
}

std::string output_of(const std::vector<std::string> &argv, unsigned size)
{
    return command_output(argv, size);
}

node_facts read_facts()
{
    node_facts f;
    f.serial = output_of({"boardinfo", "SERNO"}, 12);
    f.version = output_of({"boardinfo", "VERSION"}, 20);
    f.hostname = output_of({"uci", "get", "system.@system[0].hostname"}, 64);
    f.wifi_conf_ver = static_cast<uint32_t>(std::strtoul(
        output_of({"uci", "get", "wifi-system.@wifi-system[0].wifi_conf_ver"}, 16).c_str(),
        nullptr, 10));
    return f;
}

// The state file; a missing one is an empty state, a broken one is reported.
Json::Value read_state(const std::string &path)
{
    std::ifstream in(node_path(std::string_view(path)));
    if (!in)
        return Json::Value(Json::objectValue);
    Json::CharReaderBuilder builder;
    Json::Value state;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &state, &errors) || !state.isObject()) {
        LOG_E("Bad state file %s: %s\n", path.c_str(), errors.c_str());
        return Json::Value(Json::objectValue);
    }
    return state;
}

bool post(const std::string &cap_mac, const composed_report &r)
{
    std::string to = cap_mac;  // split in place by hivo_sendto
    return hivo_sendto(to.data(), &r.type, r.payload.data()) == 0;
}

bool report_once(const options &o, const std::string &cap_mac)
{
    node_facts facts = read_facts();
    Json::Value state = read_state(o.state_file);
    bool ok = true;
    if (o.status)
        ok = post(cap_mac, compose_status(facts, state)) && ok;
    if (o.radios)
        ok = post(cap_mac, compose_radios(facts, state)) && ok;
    if (o.clients)
        for (const auto &r : compose_clients(facts, state))
            ok = post(cap_mac, r) && ok;
    return ok;
}

void install_signals()
{
    install_stop_handler(on_stop, stop_wait::interrupted, broken_pipe::ends_program);
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    options o;
    if (!parse_options(argc, argv, o))
        return usage(argv[0]);
    open_log(argv[0]);
    std::string cap_mac = o.cap_mac.empty()
                              ? output_of({"uci", "get", "wifi-system.@wifi-system[0].cap_bh_mac"}, 18)
                              : o.cap_mac;
    if (cap_mac.empty()) {
        std::fprintf(stderr, "%s: no central node to report to (-m or cap_bh_mac)\n", argv[0]);
        close_log();
        return 1;
    }
    if (o.interval == 0) {
        bool ok = report_once(o, cap_mac);
        close_log();
        return ok ? 0 : 1;
    }
    install_signals();
    while (keep_running) {
        report_once(o, cap_mac);
        // Sleep the interval in steps, so a stop signal ends the wait at once.
        for (long left = o.interval * 10; keep_running && left > 0; --left)
            usleep(100000);
    }
    close_log();
    return 0;
}
