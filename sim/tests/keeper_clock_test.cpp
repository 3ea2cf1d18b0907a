// The keeper of a mesh times its periods on the monotonic clock: a wall clock that steps back
// (NTP at boot on a node without a real-time clock, a hand-set date) stops nothing it does.
#include "emulation.h"
#include "files.h"
#include "lifecycle.h"
#include "mesh_fixture.h"
#include "node_env.h"
#include "process.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The keeper that `meshsim up` started for the mesh in `dir`; 0 when there is none.
pid_t keeper_pid(const std::string &dir)
{
    for (const auto &p : scan_processes())
        if (p.keeper_of == dir && p.node_root.empty() && p.comm == "meshsim")
            return p.pid;
    return 0;
}

pid_t relay_of(const mesh_node &node)
{
    node_processes procs = processes_of(scan_processes(), node);
    const process_info *relay = procs.named("hivo_relay");
    return relay ? relay->pid : 0;
}

}  // namespace

// A relay that is gone is started again after its three seconds of absence while the keeper's
// wall clock runs backwards (libfaketime moves the wall clock alone, from an offset read from a
// file on every call; the monotonic clock stays true). A keeper that timed the absence on the
// wall clock would see it last less than nothing, and never start the relay.
TEST(MeshsimKeeper, StartsAGoneProgramWhileTheWallClockStepsBack)
{
    const std::string faketime = HIVO_FAKETIME_LIBRARY;
    if (faketime.empty() || under_emulator())
        GTEST_SKIP() << "needs the host's libfaketime (Debian's faketime), natively";
    test_mesh m;
    ASSERT_TRUE(m.up(1));

    // The keeper of `up` makes way for one under libfaketime.
    pid_t first = keeper_pid(m.dir());
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return !process_alive(first); }, 15));

    const std::string offset = m.dir() + "/clock.offset";
    ASSERT_TRUE(write_file_atomic(offset, "+0\n"));
    std::vector<std::string> env = {"MESHSIM_KEEPER=" + m.dir(), "LANG=C", "PATH=/usr/local/bin:/usr/bin:/bin",
                                    "LD_PRELOAD=" + faketime, "FAKETIME_TIMESTAMP_FILE=" + offset,
                                    "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"};
    for (const char *name : {"HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"})
        if (const char *v = std::getenv(name))
            env.push_back(std::string(name) + "=" + v);
    std::string error;
    const std::string log = m.dir() + "/faked-keeper.log";
    pid_t keeper = start_daemon(m.mesh().bin + "/meshsim", {"meshsim", "keeper", "--dir", m.dir()}, env, log, error);
    ASSERT_GT(keeper, 0) << error;
    ASSERT_TRUE(eventually([&] { return read_file(log).find("keeping the mesh in") != std::string::npos; }, 30))
        << read_file(log);

    const mesh_node &central = m.mesh().central();
    pid_t relay = relay_of(central);
    ASSERT_GT(relay, 0);
    ASSERT_EQ(kill(relay, SIGKILL), 0);
    // The wall clock goes back ten seconds at every look, about fifty seconds a second.
    int back_s = 0;
    bool again = eventually(
        [&] {
            back_s += 10;
            write_file_atomic(offset, "-" + std::to_string(back_s) + "s\n");
            pid_t now = relay_of(central);
            return now != 0 && now != relay;
        },
        30);
    EXPECT_TRUE(again) << "no relay after the wall clock went back " << back_s << " s\n" << read_file(log);
    EXPECT_NE(read_file(log).find("hivo_relay was gone, started it again"), std::string::npos) << read_file(log);
    // The step reached the keeper: libfaketime is loaded into it.
    EXPECT_NE(read_file("/proc/" + std::to_string(keeper) + "/maps").find("libfaketime"), std::string::npos);

    run_result down = m.meshsim({"down"});
    EXPECT_EQ(down.status, 0) << down.out;
    EXPECT_FALSE(process_alive(keeper)) << "down left the keeper running";
    EXPECT_TRUE(m.running().empty());
}
