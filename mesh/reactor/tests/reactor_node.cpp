#include "reactor_node.h"

#include "join_offers.h"
#include "payloads.h"
#include "store.h"
#include "unique_fd.h"
#include "unix_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace rt {

namespace {

// Nothing inside the value is escaped, so it must not hold a single quote itself. The result
// serves both shell scripts and uci configuration files.
std::string quoted(const std::string &value)
{
    return "'" + value + "'";
}

}  // namespace

reactor_node::reactor_node(const std::string &name, const node_facts &facts) : node(name)
{
    install_programs();
    write_config(facts);
    frames_ = std::make_unique<unit_server>(node.path(HIVO_MSG_SERVER_PATH));
    events_ = std::make_unique<event_server>(node.path(HIVO_EVENT_SERVER_PATH));
}

reactor_node::~reactor_node()
{
    node.stop_all();
}

void reactor_node::install_programs()
{
    for (const char *tool : {"hivo_reactor", "uci", "boardinfo", "rowctl", "sysdb_init",
                             "radio_apply", "role_switch", "svcinvoke", "journal_call"}) {
        // Checked up front so that an unbuilt tool fails the test by name, and not later as an odd
        // reaction of the reactor.
        if (!std::filesystem::exists(ts::bin(tool)))
            throw std::runtime_error(std::string("not built: ") + tool);
        node.install_tool(tool);
    }
    node.install("/usr/sbin/image_fetch", ts::bin("image_fetch"));
    node.install("/usr/sbin/node_flash", ts::bin("node_flash"));
    node.install("/sbin/factory_wipe", ts::bin("factory_wipe"));
    node.install("/etc/init.d/system", ts::bin("init_system"));

    // The real send tool, with every start journaled so that its exact arguments show.
    node.write_file("/bin/hivo_send",
                    "#!/bin/sh\n" + quoted(ts::bin("journal_call")) + " hivo_send \"$@\"\nexec " +
                        quoted(ts::bin("hivo_send")) + " \"$@\"\n",
                    0755);
    // Routes of the node: the bridge's subnet is 192.168.1.0/24.
    node.write_file(
        "/bin/ip",
        "#!/bin/sh\n" + quoted(ts::bin("journal_call")) +
            " ip \"$@\"\n"
            "case \"$3\" in\n"
            "  192.168.1.*) echo \"$3 dev br_v0 src 192.168.1.1 uid 0\" ;;\n"
            "  '') echo 'Error: any valid prefix is expected rather than \"\".' >&2; exit 1 ;;\n"
            "  *) echo \"$3 via 10.0.0.1 dev eth0 src 10.0.0.2 uid 0\" ;;\n"
            "esac\n",
        0755);
}

// Optional facts that are empty leave their option out altogether, so a test can have a node where
// the option is missing and not merely blank.
void reactor_node::write_config(const node_facts &facts)
{
    std::string wifi_system = "config wifi-system\n\toption role " + quoted(facts.role) + "\n";
    if (!facts.wifi_conf_ver.empty())
        wifi_system += "\toption wifi_conf_ver " + quoted(facts.wifi_conf_ver) + "\n";
    if (!facts.cap_bh_mac.empty())
        wifi_system += "\toption cap_bh_mac " + quoted(facts.cap_bh_mac) + "\n";
    wifi_system += "\toption mode 'router'\n";
    node.write_file("/etc/config/wifi-system", wifi_system);
    node.write_file("/etc/config/system",
                    "config system\n\toption hostname " + quoted(facts.hostname) + "\n");
    node.write_file("/etc/config/wireless",
                    "config wifi-iface\n\toption ssid 'home'\n\toption key 'secret12'\n");
    node.write_file("/etc/boardinfo", "SERNO=" + facts.serial + "\nMN=" + facts.board_model +
                                          "\nVERSION=" + facts.version +
                                          "\nBMAC=" + facts.base_mac + "\n");
}

// The order matters: a pid file left by an earlier run would satisfy the wait below at once, so it
// is removed before the process starts. Each step that fails throws, which lets a caller skip or
// fail with the reason.
void reactor_node::start_reactor()
{
    node.remove(HIVO_REACTOR_PID_PATH);
    reactor_ = node.start({"hivo_reactor"});
    if (!events_->accept_reactor())
        throw std::runtime_error("the reactor did not connect");
    if (!node.wait_for_path(HIVO_REACTOR_PID_PATH))
        throw std::runtime_error("the reactor wrote no pid file");
    sync();  // start-up is over once the loop handles a message
}

int reactor_node::stop_reactor()
{
    // The connection is closed only after the process has ended. The reactor also ends when its
    // connection closes, so closing first would blur whether the signal was the cause of the
    // status returned.
    ts::signal_process(reactor_, SIGTERM);
    int status = node.wait(reactor_);
    events_->close_reactor();
    reactor_ = -1;
    return status;
}

void reactor_node::write_event(const std::string &bytes)
{
    if (!events_->write_bytes(bytes))
        throw std::runtime_error("cannot write to the reactor");
}

void reactor_node::deliver(const std::string &sender, uint32_t ftype, uint32_t atype,
                           const std::string &payload)
{
    write_event(event_bytes(HIVO_EVENT_MESSAGE, message_data(sender, ftype, atype, payload)));
}

void reactor_node::sync()
{
    // The counter makes each token new, so an older log line cannot satisfy the wait. The closing
    // bracket keeps "[sync 1]" from matching inside "[sync 10]".
    std::string token = "[sync " + std::to_string(++syncs_) + "]";
    info_text text;
    set_text(text.text, token);
    deliver(STRANGER_MAC, HIVO_INFO, INFO_TEXT, text);
    if (!node.wait_for_log("Receive Msg: " + token))
        throw std::runtime_error("the reactor did not handle " + token);
}

namespace {

constexpr const char SETTLE_MARK[] = "[settle ";

bool settle_marker(const std::string &unit) { return unit.rfind(SETTLE_MARK, 0) == 0; }

}  // namespace

void reactor_node::settle()
{
    sync();
    // What the reactor started in the background has ended, its frames handed over...
    bool alone = ts::wait_until([&] {
        std::vector<pid_t> running = node.processes();
        return running.size() == 1 && running[0] == reactor_;
    });
    if (!alone)
        throw std::runtime_error("the reactor's background work did not end");
    // ... and read: the frame socket takes connections in turn, so a marker sent now arrives
    // after every frame sent before it.
    std::string marker = SETTLE_MARK + std::to_string(++settles_) + "]";
    unique_fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s || connect_unix(s.get(), node.path(HIVO_MSG_SERVER_PATH)) != 0 ||
        send(s.get(), marker.data(), marker.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(marker.size()))
        throw std::runtime_error("cannot send " + marker + " to the frame socket");
    s.reset();
    bool arrived = ts::wait_until([&] {
        auto units = frames_->units();
        return std::find(units.begin(), units.end(), marker) != units.end();
    });
    if (!arrived)
        throw std::runtime_error(marker + " did not arrive");
}

std::vector<frame_view> reactor_node::frames() const
{
    std::vector<frame_view> out;
    for (const auto &unit : frames_->units())
        if (!settle_marker(unit))
            out.push_back(parse_frame(unit));
    return out;
}

bool reactor_node::wait_frames(size_t count, int timeout_ms) const
{
    return ts::wait_until([&] { return frames().size() >= count; }, timeout_ms);
}

bool reactor_node::frames_stay_at(size_t count)
{
    settle();
    return frames().size() == count;
}

void reactor_node::start_info_service()
{
    info_ = std::make_unique<unit_server>(node.path(HIVO_WIFI_INFO_SERVER_PATH));
}

std::vector<std::string> reactor_node::info_units() const
{
    // Without start_info_service() there is no server, which reads as no units here and as an
    // immediate false in wait_info_units().
    return info_ ? info_->units() : std::vector<std::string>{};
}

bool reactor_node::wait_info_units(size_t count) const
{
    return info_ && info_->wait_units(count);
}

void reactor_node::offer_made(const std::string &mac, long age_s)
{
    join_offer_record record{7, offer_clock_now() - age_s};
    node.write_file(std::string(HIVO_OFFER_DIR "/") + mac, offer_record_text(record));
}

void reactor_node::init_database()
{
    auto r = node.run({"sysdb_init"});
    if (r.status != 0)
        throw std::runtime_error("sysdb_init failed: " + r.err);
}

// Rows come back as sqlite3 prints them: columns parted by "|", a newline after each row, NULL as
// nothing. Two rows (1, 3) and (2, NULL) give "1|3\n2|\n".
std::string reactor_node::sql(const std::string &statement)
{
    auto r = node.run({"sqlite3", node.path(HIVO_SYSTEM_DB_PATH), statement});
    if (r.status != 0)
        throw std::runtime_error("sqlite3 failed: " + r.err);
    return r.out;
}

std::string reactor_node::uci_get(const std::string &key)
{
    auto r = node.run({"uci", "get", key});
    std::string out = r.out;
    // Only the one newline that uci adds is cut, so a value keeps any other trailing characters.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

}  // namespace rt
