// Event records through the reactor's receive path and dispatch, in the role of a central node,
// a satellite or a new node, with a fake runner that answers every command from canned answers
// of the input. A report the reactor forwards to the information service is taken from its
// socket and handed to the report handler, with the same fake runner and a fake Redis.
//
// Checks: every command the handlers run is one of the fixed forms, outside values only as
// whole arguments; every store statement (rowctl's and sqlite3's) prepares as exactly one
// statement against the node's schema and has one of the fixed shapes, so no value left its
// literal; every Redis command is one of the fixed forms.
//
// Input: a selector byte (bits 0-1: role 0 'c', 1 'r', 2 'i', 3 none, as when uci holds no
// role; bit 2: the sender made the join offer this node answered, or, on the central node, was
// offered to join within the last minute; bit 3: the role switch was
// done; bit 4: report mode 1), four canned answers (a status byte and a text ended by a zero
// byte each), then the bytes of the received event record.
#include "dispatch.h"
#include "fake_runner.h"
#include "frame.h"
#include "fuzz_support.h"
#include "join_offers.h"
#include "mac_text.h"
#include "node_report.h"
#include "noderoot.h"
#include "payloads.h"
#include "reactor_context.h"
#include "sql_check.h"
#include "store.h"
#include "unique_fd.h"
#include "unix_address.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct fake_services : report_services {
    fake_runner commands;
    std::vector<std::vector<std::string>> redis_calls;

    int run_line(const char *c, char *out, unsigned size) override
    {
        return commands.run_line(c, out, size);
    }
    int run_quiet(const char *c) override { return commands.run_quiet(c); }
    int run_argv(const std::vector<std::string> &argv, char *out, unsigned size,
                 bool background) override
    {
        return commands.run_argv(argv, out, size, background);
    }
    std::string output(const std::vector<std::string> &argv, size_t room, int *status) override
    {
        return commands.output(argv, room, status);
    }
    // An HGET gets the text of the next answer, a ZRANGE or ZRANGEBYSCORE its comma-separated
    // parts.
    redis_answer redis(uint16_t db, const std::vector<std::string> &words) override
    {
        FUZZ_CHECK(!words.empty());
        std::vector<std::string> call = words;
        call.insert(call.begin(), std::to_string(db));
        redis_calls.push_back(call);
        redis_answer a;
        bool list = words[0] == "ZRANGE" || words[0] == "ZRANGEBYSCORE";
        if (words[0] != "HGET" && !list)
            return a;
        a.text = commands.next().text;
        if (list) {
            for (size_t start = 0; start < a.text.size();) {
                size_t end = a.text.find(',', start);
                if (end == std::string::npos)
                    end = a.text.size();
                a.members.push_back(a.text.substr(start, end - start));
                start = end + 1;
            }
            a.text.clear();
        }
        return a;
    }
};

fake_services services;
std::string root;
int info_listener = -1;
std::vector<command_form> forms;
std::vector<command_form> redis_forms;
std::string db_path;

// The statements the handlers make, by shape.
const std::set<std::string> shapes = {
    // reactor: orders from the mesh, joining, reports, leaving
    "SELECT serial_no FROM satellites WHERE mac_bh=?",
    "SELECT mac_bh FROM satellites WHERE serial_no=?",
    "SELECT serial_no,mac_bh FROM satellites WHERE id=#",
    "SELECT serial_no,mac_bh FROM satellites WHERE serial_no=?",
    "SELECT id,serial_no,mac_bh,mac_addrs FROM satellites",
    "SELECT mac_bh FROM satellites WHERE serial_no = ?",
    "SELECT serial_no,mac_bh FROM satellites",
    "SELECT hostname FROM satellites WHERE serial_no=?",
    "UPDATE satellites SET serial_no=?,model=?,mac_bh=?,fw_ver=?,mac_addrs=? WHERE (id=#) AND "
    "coalesce(mac_bh,?) IN (?,?)",
    "UPDATE clients SET connection_type=# WHERE mac_addr=?",
    "UPDATE satellites SET status=# WHERE mac_bh=?",
    "DELETE FROM satellites WHERE serial_no=? AND mac_bh=?",
    // report handler: status, radios, clients, cache
    "UPDATE satellites SET last_status_change_time = ?, status = # WHERE status <> # AND "
    "status <> # AND serial_no = ?",
    "UPDATE satellites SET fw_ver = ? WHERE status <> # AND serial_no = ?",
    "UPDATE satellites SET fw_ver = ?, fw_upgrade_status = ?, fw_error_code = ?, ip = ?, "
    "upnode_rssi = # WHERE status <> # AND serial_no = ?",
    "SELECT id, mac_addrs FROM satellites",
    "SELECT status,fw_upgrade_status FROM satellites WHERE serial_no = ?",
    "SELECT id FROM satellites WHERE serial_no = ?;",
    "INSERT INTO clients (mac_addr, created_at, status) SELECT ?, datetime(), # WHERE NOT EXISTS "
    "(SELECT # FROM clients WHERE mac_addr = ?);",
    "UPDATE clients SET status=(status | (# << #)), last_conn_time=datetime() WHERE mac_addr = ? "
    "AND (status & (# << #)) = #",
    "UPDATE clients SET status=(status | (# << #)), last_conn_time=datetime() WHERE mac_addr = ? "
    "AND (status & (# << #)) = # AND (connection_type = ? OR connection_type = ? OR "
    "connection_type IS NULL)",
    "UPDATE clients SET status=((status | ((status & (# << #)) >> #) & (~(# << #)))), "
    "meta_data = ?, connect_iface = ?, updated_at = datetime(), ip = ?, hostname = ?, "
    "satellite_id = #, connection_type = # WHERE mac_addr = ?;",
    "UPDATE clients SET status=((status | ((status & (# << #)) >> #) & (~(# << #)))), "
    "connect_iface = ?, updated_at = datetime(), ip = ?, hostname = ?, satellite_id = #, "
    "connection_type = # WHERE mac_addr = ? AND (connection_type = ? OR connection_type = ? OR "
    "connection_type IS NULL);",
    "UPDATE clients SET description = ? WHERE mac_addr = ? AND (description = ? OR description "
    "IS NULL OR description = ?);",
};

// The cap of a node's client rows: the clients of the report kept, when it had any.
bool client_cap_shape(const std::string &shape)
{
    const std::string rows = "satellite_id = # AND connection_type IN (#, #) AND (description = "
                             "? OR description IS NULL OR description = ? OR description = "
                             "hostname)";
    const std::string head = "DELETE FROM clients WHERE id IN (SELECT id FROM clients WHERE " + rows;
    const std::string tail = " ORDER BY (status & #), updated_at, id LIMIT max(#, (SELECT "
                             "count(*) FROM clients WHERE " + rows + ") - #));";
    if (shape == head + tail)
        return true;
    std::string keep = " AND mac_addr NOT IN (?";
    for (int n = 1; n <= 48; ++n, keep += ", ?")
        if (shape == head + keep + ")" + tail)
            return true;
    return false;
}

// The radio report's update: each JSON column only when its text fits, the uplink interface
// only when its band has a name.
bool radio_update_shape(const std::string &shape)
{
    const char *const optional[] = {"mac_addrs = ?, ", "meta_data = ?, ", "upnode_conn_intf = ?, "};
    for (unsigned set = 0; set < 8; ++set) {
        std::string s = "UPDATE satellites SET ";
        for (unsigned i = 0; i < 3; ++i)
            if ((set & (1u << i)) != 0)
                s += optional[i];
        if (shape == s + "upnode_id = # WHERE status <> # AND serial_no = ?")
            return true;
    }
    return false;
}


void check_statement(const std::string &sql)
{
    FUZZ_CHECK(!sql.empty());
    check_one_statement(sql);
    std::string shape = sql_shape(sql);
    if (shapes.count(shape) != 0 || radio_update_shape(shape) || client_cap_shape(shape))
        return;
    std::fprintf(fuzz_report_stream(), "statement of no fixed shape:\n  %s\nshape:\n  %s\n", sql.c_str(),
                 shape.c_str());
    FUZZ_CHECK(!"the statement has one of the fixed shapes");
}

// The upkeep of the report cache's fields on database 0: ZADD of a hash's seen set with
// pairs of a time and a field, HDEL of the hash's fields, ZREM of the same from the set. Any
// other command: false.
bool report_cache_upkeep(const std::vector<std::string> &words)
{
    if (words.size() < 4 || words[0] != "0")
        return false;
    bool hivos = words[2] == "hivos" || words[2] == "hivos_seen";
    bool clients = words[2] == "clients" || words[2] == "clients_seen";
    if (!hivos && !clients)
        return false;
    bool seen = words[2].size() > 5 && words[2].substr(words[2].size() - 5) == "_seen";
    if (words[1] == "ZADD") {
        FUZZ_CHECK(seen && words.size() % 2 == 1);
        for (size_t i = 3; i < words.size(); i += 2)
            FUZZ_CHECK(!words[i].empty() && std::all_of(words[i].begin(), words[i].end(), [](char c) {
                           return c >= '0' && c <= '9';
                       }));
        return true;
    }
    if (words[1] == "HDEL" || words[1] == "ZREM") {
        FUZZ_CHECK(seen == (words[1] == "ZREM"));
        return true;
    }
    return false;
}

void check_calls()
{
    for (const auto &call : services.commands.calls()) {
        check_command(call, forms);
        if (call.shell)
            continue;
        if (call.words[0] == "rowctl")
            check_statement(rowctl_statement(call.words));
        else if (call.words[0] == "sqlite3")
            check_statement(call.words.back());
    }
    for (const auto &words : services.redis_calls) {
        if (!report_cache_upkeep(words))
            check_command({false, words, false, {}}, redis_forms);
    }
}

void make_forms()
{
    const std::string bits = "{0,1}";
    forms = {
        // reactor
        {true, {"uci get wifi-system.@wifi-system[0].cap_bh_mac 2>/dev/null"}},
        {true, {"boardinfo BMAC"}},
        {true, {"uci commit system"}},
        {false, {"rowctl", "select", "satellites", "-c", "mac_bh", "-w", "*"}},
        {false, {"rowctl", "select", "satellites", "-c", "serial_no", "-w", "*"}},
        {false, {"rowctl", "select", "satellites", "-c", "serial_no,mac_bh", "-w", "*"}},
        {false, {"rowctl", "select", "satellites", "-c", "id,serial_no,mac_bh,mac_addrs"}},
        {false, {"rowctl", "select", "satellites", "-c", "serial_no,mac_bh"}},
        {false, {"rowctl", "select", "satellites", "-c", "hostname", "-w", "*"}},
        {false, {"rowctl", "update", "{satellites,clients}", "-w", "*", "-s", "*"}},
        {false, {"rowctl", "delete", "satellites", "-w", "*"}},
        {false, {"radio_apply", "-o", "*"}},
        {false, {"role_switch", "-a", "set_role", "-r", "re", "-s", "*", "-k", "*", "-m", "*",
                 "-M", "*"}},
        {false, {"hivo_send", "-f", "1", "-a", "2", "-m", "*"}},
        {false, {"hivo_send", "-f", "1", "-a", "3", "-m", "*", "-c", "*"}},
        {false, {"hivo_send", "-m", "*", "-f", "1", "-a", "1", "-p", "#", "-c", "*"}},
        {false, {"hivo_send", "-m", "*", "-f", "1", "-a", "1", "-p", "#", "-c", "*", "-s"}},
        {false, {"ip", "route", "get", "*"}},
        {false, {"svcinvoke", "NetworkService.RenewDHCPClientIP", "ifname=br_v0"}},
        {false, {"uci", "set", "system.@system[0].hostname=*"}},
        {false, {"/etc/init.d/system", "reload"}},
        {false, {"/usr/sbin/image_fetch", "*", "0", "%", "*"}},
        {false, {"/usr/sbin/node_flash", "/var/%"}},
        {false, {"/sbin/factory_wipe"}},
        {false, {"uci", "set", "wifi-system.@wifi-system[0].wifi_conf_ver=*"}},
        {false, {"radio_apply", "-S", "#", "-B", "#"}},
        {false, {"radio_apply", "-b", "{2.4,5l,guest}", "-I", "*", "-H", bits, "-s", "*", "-p",
                 "*", "-r", "*", "-T", "#", "-w", bits, "-f", bits, "-C", "#", "-t", "{l,m,h}",
                 "-m", bits, "-c", "#", "-W", "#"}},
        {false, {"radio_apply", "-b", "{2.4,5l,guest}", "-P", "{short,long}"}},
        {false, {"radio_apply", "-b", "{2.4,5l,guest}", "-d", bits}},
        {false, {"radio_apply", "-e"}},
        // report handler
        {false, {"sqlite3", "-cmd", ".timeout 5000", db_path, "*"}},
        {false, {"rowctl", "select", "satellites", "-c", "id, mac_addrs"}},
        {false, {"rowctl", "select", "satellites", "-c", "status,fw_upgrade_status", "-w", "*"}},
        {false, {"uci", "get", "repacd.repacd.ManagedNetwork"}},
        {false, {"uci", "get", "wireless.vap#.ssid"}},
        {false, {"ps"}},
        {false, {"curl", "-s", "-o", "/dev/null", "--max-time", "10", "-X", "PUT",
                 HIVO_FW_FETCH_URL}},
        {false, {"ifconfig", "br_*"}},
        {false, {"cat", node_path(std::string_view(HIVO_FW_DIR HIVO_FW_MD5))}},
        {false, {"imgtool", "-d", "-i", HIVO_FW_DIR HIVO_FW_IMAGE, "-o", "/dev/null"}},
        {false, {"md5sum", node_path(std::string_view(HIVO_FW_DIR HIVO_FW_IMAGE))}},
        {false, {"hivo_send", "-f", std::to_string(HIVO_WIFI), "-a",
                 std::to_string(WIFI_SETTINGS), "-b"}},
    };
    redis_forms = {
        {false, {"0", "HSET", "{hivos,clients}", "*", "*"}},
        {false, {"2", "HGET", "*", "{hostname,ip}"}},
        {false, {"3", "ZADD", "*", "0", "*"}},
        {false, {"3", "EXPIRE", "*", "30"}},
        {false, {"3", "ZRANGE", "*", "0", "-1"}},
        {false, {"0", "ZRANGEBYSCORE", "{hivos_seen,clients_seen}", "-inf", "#", "LIMIT", "0",
                 "256"}},
    };
}

// Removes `dir` once this process has ended, however it ends. A failed check or a crash ends
// it past every exit handler, so a child of its own waits for the end of a pipe that only this
// process holds open, and removes the folder then.
void remove_when_gone(const std::string &dir)
{
    int ends[2];
    FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0);
    pid_t pid = fork();
    FUZZ_CHECK(pid >= 0);
    if (pid == 0) {
        // Nothing of the target's is held open: not its output, which its runner waits on.
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
            dup2(ends[0], 3) < 0)
            _exit(1);
        close_range(4, ~0U, 0);
        char c;
        while (read(3, &c, 1) < 0 && errno == EINTR) {
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        _exit(0);
    }
    close(ends[0]);  // the writing end stays open as long as this process lives
}

// The folder of the node root: $TMPDIR, when the socket's path fits under it, or /tmp.
std::string temporary_folder()
{
    const char *tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0')
        return "/tmp";
    size_t socket_path = std::strlen(tmp) + std::strlen("/hivo-fuzz-reactor-XXXXXX") +
                         std::strlen(HIVO_WIFI_INFO_SERVER_PATH);
    return socket_path < sizeof(sockaddr_un::sun_path) ? tmp : "/tmp";
}

// The information service's socket in a node root of the target's own, so that the reactor
// forwards its reports to the target and nothing reaches a real node.
void make_node_root()
{
    std::string pattern = temporary_folder() + "/hivo-fuzz-reactor-XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    FUZZ_CHECK(mkdtemp(dir.data()) != nullptr);
    root = dir.data();
    remove_when_gone(root);
    setenv("NODE_ROOT", root.c_str(), 1);
    fs::create_directories(root + "/var/run");
    info_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(info_listener >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = node_path(std::string_view(HIVO_WIFI_INFO_SERVER_PATH));
    FUZZ_CHECK(path.size() < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    FUZZ_CHECK(bind(info_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    FUZZ_CHECK(listen(info_listener, 4) == 0);
}

// The unit the reactor forwarded, if it did: false when none waits.
bool take_forwarded(uint8_t (&unit)[HIVO_DATA_SIZE])
{
    unique_fd conn(accept4(info_listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn)
        return false;
    size_t got = 0;
    while (got < sizeof unit) {
        ssize_t n = recv(conn.get(), unit + got, sizeof unit - got, MSG_DONTWAIT);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // The reactor sends the whole unit, and nothing after it, before it goes on.
    FUZZ_CHECK(got == sizeof unit);
    uint8_t more;
    FUZZ_CHECK(recv(conn.get(), &more, 1, MSG_DONTWAIT) <= 0);
    return true;
}

void handle_forwarded(uint8_t selector)
{
    uint8_t unit[HIVO_DATA_SIZE];
    if (!take_forwarded(unit))
        return;
    hivo_header header;
    std::memcpy(&header, unit, sizeof header);
    hivo_msg_type type{header.ftype, header.atype};
    // A list's count never reaches beyond the unit.
    if (type.ftype == HIVO_INFO && (type.atype == INFO_NODE_RADIOS || type.atype == INFO_NODE_CLIENTS)) {
        report_fit fit = fit_node_report(type.atype, unit + sizeof header, HIVO_MAX_PAYLOAD);
        FUZZ_CHECK(!fit.count_lowered);
    }
    report_context ctx;
    ctx.services = &services;
    ctx.dest = (selector >> 4) & 1;
    const uint16_t version[4] = {1, 2, 3, 4};
    std::memcpy(ctx.fw_ver, version, sizeof version);
    ctx.wifi_conf_ver = 7;
    // The payload as the service hands it over: the unit's 1474 bytes after the header.
    handle_info_msg(ctx, &type, unit + sizeof header, header.mac);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    sql_check_open();
    make_node_root();
    db_path = node_path(std::string_view(HIVO_SYSTEM_DB_PATH));
    make_forms();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz_input in(data, size);
    uint8_t selector = in.take<uint8_t>();
    services.commands.reset(take_answers(in, 4));
    services.redis_calls.clear();

    reactor_context ctx;
    ctx.commands = &services;
    static const char roles[4] = {'c', 'r', 'i', '\0'};
    ctx.identity.role[0] = roles[selector & 3];
    set_text(ctx.identity.serial, "S0000000001");
    set_text(ctx.identity.model, "Hivo-300A");
    set_text(ctx.identity.version, "1.2.3.004");
    fw_ver[0] = 1, fw_ver[1] = 2, fw_ver[2] = 3, fw_ver[3] = 4;
    wifi_conf_ver = 7;

    // The record as one receive gives it: zero-filled beyond the bytes that came.
    uint8_t raw[sizeof(event_record)] = {};
    std::string_view rest = in.rest();
    std::memcpy(raw, rest.data(), std::min(rest.size(), sizeof raw));
    fs::remove_all(root + HIVO_OFFER_DIR);
    if ((selector & 4) != 0 && rest.size() >= 8 + 6) {
        mac_text(raw + 8, ctx.joining.offer.sender);
        ctx.joining.last_offer_id = 1;
        FUZZ_CHECK(record_join_offer(raw + 8, 1));
    }
    ctx.joining.role_switched = (selector & 8) != 0;

    static event_record record;
    handle_received(ctx, raw, record);
    handle_forwarded(selector);
    check_calls();
    return 0;
}
