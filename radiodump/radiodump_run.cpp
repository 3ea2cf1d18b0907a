#include "radiodump_run.h"

#include "fw_stats_event.h"
#include "qca_nl80211_wrapper.h"
#include "registry.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The module's request buffer, released through the module on every way out.
class Request {
public:
    explicit Request(radiodump_module *module) : module_(module)
    {
        data_ = module_->alloc_request(&len_);
    }
    ~Request()
    {
        if (data_ != nullptr)
            module_->free_request(data_);
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    void *data() const { return data_; }
    uint32_t len() const { return len_; }

private:
    radiodump_module *module_;
    void *data_ = nullptr;
    uint32_t len_ = 0;
};

// The wrapper connection, torn down on every way out once it was set up.
class Connection {
public:
    Connection() { std::memset(&conn_, 0, sizeof conn_); }
    ~Connection()
    {
        if (up_)
            wifi_destroy_nl80211(&conn_);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool init()
    {
        conn_.event_callback = fw_stats_event;
        up_ = wifi_init_nl80211(&conn_) == 0;
        return up_;
    }
    wifi_nl80211_conn *get() { return &conn_; }

private:
    wifi_nl80211_conn conn_;
    bool up_ = false;
};

bool send_request(Connection &conn, const Request &request)
{
    // target_ifname is a zero-padded 16-byte field; the wrapper takes a terminated text.
    char ifname[sizeof target_ifname + 1] = {};
    std::memcpy(ifname, target_ifname, sizeof target_ifname);
    wifi_cfg80211_request desc;
    std::memset(&desc, 0, sizeof desc);
    desc.data = request.data();
    desc.length = request.len();
    return wifi_cfg80211_send_generic_command(conn.get(), radiodump_vendor_cmd,
                                              radiodump_generic_cmd, ifname, &desc,
                                              request.len()) >= 0;
}

// Sleeps 1 ms at a time until the reply is complete or the module's time-out has passed.
bool wait_for_reply(int32_t timeout_ms)
{
    for (int32_t waits = 0; !reply_done.load() && waits < timeout_ms; ++waits)
        usleep(1000);
    return reply_done.load();
}

}  // namespace

int radiodump_main(int argc, char **argv)
{
    const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "radiodump";
    if (argc < 3) {
        std::fputs("Invalid commands args\n", stderr);
        radiodump_print_usage(program);
        return radiodump_failed;
    }

    radiodump_module *module = radiodump_find_module(radiodump_module_name);
    if (module == nullptr) {
        std::fprintf(stderr, "%s is not registered for radiodump\n", radiodump_module_name);
        radiodump_print_usage(program);
        return radiodump_failed;
    }
    active_module = module;

    // Declared before the request so that the request is released first, then the connection
    // torn down.
    Connection conn;
    Request request(module);
    if (request.data() == nullptr) {
        std::fprintf(stderr, "%s unable to alloc memory for IO\n", module->name);
        return radiodump_failed;
    }
    if (module->parse_args(request.data(), argc, argv) != 0) {
        std::fputs("Invalid commands args \n", stderr);
        module->help(argc, argv);
        return radiodump_failed;
    }

    // At most 16 bytes of the name, zero-padded.
    std::memset(target_ifname, 0, sizeof target_ifname);
    std::memcpy(target_ifname, argv[1], strnlen(argv[1], sizeof target_ifname));
    expected_cookie = module->request_cookie();
    reply_done.store(false);

    if (!conn.init()) {
        std::fputs("unable to create NL socket\n", stderr);
        return radiodump_failed;
    }
    // A request that was not sent may still be answered: wait all the same.
    if (!send_request(conn, request))
        std::fputs("Couldn't send NL command\n", stderr);
    if (wifi_nl80211_start_event_thread(conn.get()) != 0) {
        std::fputs("Unable to setup nl80211 event thread\n", stderr);
        return radiodump_failed;
    }
    return wait_for_reply(module->timeout_ms) ? radiodump_ok : radiodump_timed_out;
}
