// wifison_probe: a program of a test node that uses the SON library as the firmware does.
//
//   wifison_probe listen TYPES SECONDS [COUNT]   register TYPES (e.g. 1,2), print each event as
//                                                "event TYPE LEN HEXDATA"; "socket-error" and
//                                                exit 3 on result 2; stop after COUNT events or
//                                                SECONDS
//   wifison_probe send MAC FTYPE ATYPE TEXT [N]  send a header to MAC followed by TEXT, N times
//   wifison_probe checks                         the calls without hyd, and bad arguments
#include "son_wire.h"
#include "wifison.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

volatile sig_atomic_t time_is_up = 0;

void on_alarm(int) { time_is_up = 1; }

int listen(const std::string &types, int seconds, long count)
{
    if (wifison_event_init() == -1) {
        std::printf("init-failed\n");
        return 1;
    }
    std::istringstream list(types);
    for (std::string t; std::getline(list, t, ',');)
        wifison_event_register(std::atoi(t.c_str()));
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
    alarm(static_cast<unsigned>(seconds));
    std::printf("ready\n");
    std::fflush(stdout);
    long seen = 0;
    while (!time_is_up && (count <= 0 || seen < count)) {
        unsigned char buf[WIFISON_EVENT_SIZE];
        std::memset(buf, 0, sizeof buf);
        int r = wifison_event_get(buf);
        if (r == WIFISON_SOCKET_ERROR) {
            std::printf("socket-error\n");
            std::fflush(stdout);
            wifison_event_deinit();
            return 3;
        }
        if (r != WIFISON_EVENT)
            continue;
        uint32_t type, len;
        std::memcpy(&type, buf, 4);
        std::memcpy(&len, buf + 4, 4);
        std::printf("event %u %u ", type, len);
        for (uint32_t i = 0; i < len; ++i)
            std::printf("%02x", buf[8 + i]);
        std::printf("\n");
        std::fflush(stdout);
        ++seen;
    }
    wifison_event_deinit();
    return 0;
}

int send(const std::string &mac, uint32_t ftype, uint32_t atype, const std::string &text, long times)
{
    if (wifison_event_init() == -1) {
        std::printf("init-failed\n");
        return 1;
    }
    uint8_t data[son::DATA_MAX] = {};
    if (!son::parse_mac(mac, data) || text.size() > son::DATA_MAX - 14)
        return 2;
    store_le<uint32_t>(data + 6, ftype);  // the message header, little-endian as on the air
    store_le<uint32_t>(data + 10, atype);
    std::memcpy(data + 14, text.data(), text.size());
    uint64_t type = static_cast<uint64_t>(atype) << 32 | ftype;
    int r = 0;
    for (long i = 0; i < times && r == 0; ++i)
        r = wifison_data_send(data, static_cast<int>(14 + text.size()), type);
    std::printf("sent %d\n", r);
    wifison_event_deinit();
    return r == 0 ? 0 : 1;
}

// Results of the calls in the situations a caller can meet; one "name=result" line each.
int checks()
{
    unsigned char buf[WIFISON_EVENT_SIZE] = {};
    uint8_t data[20] = {};
    std::printf("get-before-init=%d\n", wifison_event_get(buf));
    std::printf("send-before-init=%d\n", wifison_data_send(data, 20, 0));
    std::printf("register-before-init=%d\n", wifison_event_register(2));
    int init = wifison_event_init();
    std::printf("init=%d\n", init);
    if (init == 0) {
        std::printf("send-short=%d\n", wifison_data_send(data, 5, 0));
        std::printf("send-long=%d\n", wifison_data_send(data, 1489, 0));
        std::printf("send-negative=%d\n", wifison_data_send(data, -1, 0));
        std::printf("send-null=%d\n", wifison_data_send(nullptr, 20, 0));
        std::printf("register-bad-type=%d\n", wifison_event_register(32));
        std::printf("get-null=%d\n", wifison_event_get(nullptr));
    }
    std::printf("deinit=%d\n", wifison_event_deinit());
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "listen" && (argc == 4 || argc == 5))
        return listen(argv[2], std::atoi(argv[3]), argc == 5 ? std::atol(argv[4]) : 0);
    if (cmd == "send" && (argc == 6 || argc == 7))
        return send(argv[2], static_cast<uint32_t>(std::atoi(argv[3])),
                    static_cast<uint32_t>(std::atoi(argv[4])), argv[5], argc == 7 ? std::atol(argv[6]) : 1);
    if (cmd == "checks" && argc == 2)
        return checks();
    std::fprintf(stderr, "usage: wifison_probe listen TYPES SECONDS [COUNT] | send MAC FTYPE ATYPE TEXT [N] | checks\n");
    return 2;
}
