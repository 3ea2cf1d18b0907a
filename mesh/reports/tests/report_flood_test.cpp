// A stranger on the air floods the central node with node reports while the central node's user
// gives a satellite a remote command: the reports are dropped before they reach the Wi-Fi
// information service, and the command is answered as fast as on a quiet air.
#include "emulation.h"
#include "mac_text.h"
#include "mesh_fixture.h"
#include "payloads.h"
#include "scenario_stranger.h"
#include "unique_fd.h"
#include "unix_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace std::chrono;

constexpr int REPORTS_PER_SECOND = 100;

// One frame handed to the relay at `socket_path`, for `to`: one connection, the whole frame.
bool post_frame(const std::string &socket_path, const uint8_t (&to)[6], uint32_t atype,
                const hivo_payload &payload, size_t size)
{
    hivo_frame frame{};
    frame.kind = HIVO_FRAME_KIND;
    frame.len = static_cast<uint32_t>(sizeof(hivo_header) + size);
    hivo_header h;
    std::memcpy(h.mac, to, 6);
    h.ftype = HIVO_INFO;
    h.atype = atype;
    std::memcpy(frame.data, &h, sizeof h);
    std::memcpy(frame.data + sizeof h, payload.bytes, size);
    unique_fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect_unix(s.get(), socket_path) != 0)
        return false;
    return send(s.get(), &frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame);
}

// Client reports of 48 clients and radio reports, each under a serial of its own, and status
// reports that name a satellite's serial: REPORTS_PER_SECOND a second until `stop`.
void flood(const std::string &relay, const uint8_t (&cap)[6], const std::string &sat_serial,
           const std::atomic<bool> &stop, std::atomic<long> &sent)
{
    auto next = steady_clock::now();
    for (long n = 0; !stop; ++n) {
        hivo_payload p;
        std::string serial = "X" + std::to_string(100000 + n);
        uint32_t atype;
        size_t size;
        if (n % 3 == 0) {
            set_text(p.clients.serial, serial);
            p.clients.band = 2;
            p.clients.count = 48;
            for (int i = 0; i < 48; ++i) {
                client_entry e{};
                char mac[18];
                std::snprintf(mac, sizeof mac, "66:%02X:%02X:%02X:%02X:%02X",
                              static_cast<unsigned>(n >> 16) & 0xff,
                              static_cast<unsigned>(n >> 8) & 0xff, static_cast<unsigned>(n) & 0xff,
                              static_cast<unsigned>(i), 0x42);
                set_text(e.mac, mac);
                put_entry(p.bytes, CLIENTS_HEAD, static_cast<size_t>(i), e);
            }
            atype = INFO_NODE_CLIENTS;
            size = CLIENTS_HEAD + 48 * CLIENTS_ENTRY;
        } else if (n % 3 == 1) {
            set_text(p.radios.serial, serial);
            p.radios.count = 1;
            radio_entry e{};
            e.band = 2;
            set_text(e.mac, "66:00:00:00:00:01");
            put_entry(p.bytes, RADIOS_HEAD, 0, e);
            atype = INFO_NODE_RADIOS;
            size = RADIOS_HEAD + RADIOS_ENTRY;
        } else {
            // The satellite's own serial, at another firmware and settings version.
            set_text(p.status.serial, sat_serial);
            set_text(p.status.ip, "10.66.66.66");
            p.status.fw_major = 9;
            p.status.wifi_conf_ver = 999;
            atype = INFO_NODE_STATUS;
            size = sizeof p.status;
        }
        if (post_frame(relay, cap, atype, p, size))
            ++sent;
        next += microseconds(1000000 / REPORTS_PER_SECOND);
        std::this_thread::sleep_until(next);  // the flood's pace, not a wait for an event
    }
}

}  // namespace

TEST(ReportFlood, ARemoteCommandIsAnsweredWithinTwoSecondsDuringAFloodOfStrangersReports)
{
    test_mesh m;
    ASSERT_TRUE(m.up(1));
    ASSERT_TRUE(m.join());
    mesh_node stranger;
    std::string error;
    ASSERT_TRUE(start_stranger(m.mesh(), stranger_plan{}, stranger, error)) << error;
    const mesh_node &cap = m.mesh().central();
    uint8_t cap_mac[6];
    ASSERT_TRUE(parse_mac(cap.plan.mesh_mac, cap_mac));
    const mesh_node &sat = m.node("sat1");
    ASSERT_TRUE(eventually([&] { return !m.redis_hash("hivos").empty(); }, 60))
        << "the satellite's reports reach the cache";
    const size_t clients_before = m.clients().size();
    const auto satellites_before = m.satellites();
    auto pushes = [&] {
        size_t n = 0;
        for (const auto &call : m.calls("cap", "hivo_send"))
            n += std::find(call.begin(), call.end(), "-b") != call.end() ? 1 : 0;
        return n;
    };
    const size_t pushes_before = pushes();

    // What a remote command takes on this machine as loaded as it is now, without a flood.
    auto timed_exec = [&](const std::string &text) {
        auto start = steady_clock::now();
        run_result r = m.meshsim({"exec", "sat1", "--timeout", "5", "--", "echo " + text});
        double took = duration<double>(steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, text + "\n");
        return took;
    };
    double quiet = 0;
    for (int i = 0; i < 3; ++i)
        quiet = std::max(quiet, timed_exec("quiet " + std::to_string(i)));

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flooding(flood, stranger.root + HIVO_MSG_SERVER_PATH, std::cref(cap_mac),
                         sat.plan.serial, std::cref(stop), std::ref(sent));
    // Well into the flood: at least two seconds of it have been handed to the stranger's relay.
    EXPECT_TRUE(eventually([&] { return sent >= 2 * REPORTS_PER_SECOND; }, 30));
    std::vector<double> took;
    for (int i = 0; i < 3; ++i) {
        // A second more of the flood before each command.
        const long mark = sent;
        EXPECT_TRUE(eventually([&] { return sent >= mark + REPORTS_PER_SECOND; }, 30));
        took.push_back(timed_exec("alive " + std::to_string(i)));
    }
    const long during = sent;
    stop = true;
    flooding.join();

    // Within 2 s (four times that under an emulator, as every wait), or three times the
    // slowest without the flood where the machine itself is slower than that under load.
    const double bound = std::max(under_emulator() ? 8.0 : 2.0, 3 * quiet);
    std::printf("remote command answered in %.3f s at most without the flood\n", quiet);
    for (double t : took) {
        EXPECT_LT(t, bound) << "a remote command took " << t << " s during the flood";
        std::printf("remote command answered in %.3f s during the flood\n", t);
    }
    std::printf("reports handed to the stranger's relay: %ld\n", during);
    EXPECT_GE(during, 2 * REPORTS_PER_SECOND);
    // The flood reached the central node's reactor, which dropped it: no client row, no cache
    // field, no rewritten satellite row, no push or order came of it.
    std::string log = m.log("cap");
    size_t dropped = 0;
    for (size_t at = log.find("Drop info_node_"); at != std::string::npos;
         at = log.find("Drop info_node_", at + 1))
        ++dropped;
    std::printf("reports the central node's reactor dropped: %zu\n", dropped);
    EXPECT_GE(dropped, static_cast<size_t>(during) / 2) << "the flood reached the central node";
    EXPECT_NE(log.find("Drop info_node_clients from " + stranger.plan.mesh_mac + ": no satellite "
                       "row has serial X"),
              std::string::npos);
    EXPECT_NE(log.find("Drop info_node_status from " + stranger.plan.mesh_mac + ": the row of " +
                       sat.plan.serial + " belongs to " + sat.plan.mesh_mac),
              std::string::npos);
    EXPECT_EQ(m.clients().size(), clients_before);
    for (const auto &c : m.clients())
        EXPECT_NE(c.mac_addr.rfind("66:", 0), 0u) << c.mac_addr;
    for (const auto &[serial, value] : m.redis_hash("hivos"))
        EXPECT_NE(serial[0], 'X') << serial;
    auto satellites = m.satellites();
    ASSERT_EQ(satellites.size(), satellites_before.size());
    for (const auto &s : satellites) {
        EXPECT_NE(s.ip, "10.66.66.66");
        EXPECT_EQ(s.fw_ver.rfind("9.", 0), std::string::npos) << s.fw_ver;
    }
    EXPECT_EQ(pushes(), pushes_before) << "no settings push came of the flood";
    EXPECT_EQ(log.find("RE: 9."), std::string::npos) << "no firmware check came of the flood";
}
