// A node whose flash fills up: the central node of a 1 + 1 mesh on a small file system of its
// own (a tmpfs in a mount namespace of the test's own), filled to the last byte while the mesh
// works, and emptied again.
#include "full_disk.h"
#include "lifecycle.h"
#include "mesh_fixture.h"
#include "node_env.h"
#include "node_log.h"
#include "soak_faults.h"
#include "store_view.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The node's files back where the fixture cleans up, once its mesh is down.
class flash_back {
public:
    flash_back(const test_mesh &m, const mesh_node &node) : m_(m), node_(node) {}
    ~flash_back()
    {
        m_.meshsim({"down"});
        std::string error;
        EXPECT_TRUE(back_from_small_flash(node_, error)) << error;
    }

private:
    const test_mesh &m_;
    const mesh_node &node_;
};

run_result on_cap(const test_mesh &m, const std::string &command)
{
    return run_program({"/bin/sh", "-c", command + " 2>&1"}, node_environment(m.mesh(), m.mesh().central()), 30000);
}

// A remote command from the central node and its output (a loaded machine and the sanitizer
// build take seconds for a command's road).
std::string remote(const test_mesh &m, const mesh_node &to, const std::string &command)
{
    run_result r = run_on_node(m.mesh(), m.mesh().central(),
                               {"hivo_send", "-f", "1", "-a", "0", "-m", to.plan.mesh_mac, "-c", command, "-t", "20"},
                               60000);
    return r.out;
}

// The pid in a pid file names a live process of the node's own.
bool names_a_live(const mesh_node &node, const std::string &pid_file, const std::string &comm)
{
    pid_t pid = node_pid_file(node, pid_file);
    node_processes procs = processes_of(scan_processes(), node);
    const process_info *p = procs.named(comm);
    return pid > 0 && p != nullptr && p->pid == pid;
}

const char *const relay_pid_file = "/var/run/yorvex_hivo_msg_server_pid";

}  // namespace

TEST(MeshsimFullFlash, TheCentralNodeFillsUpAndTheMeshRecovers)
{
    std::string why = own_mount_namespace();
    if (!why.empty())
        GTEST_SKIP() << "no mount namespace of the test's own: " << why;
    test_mesh m;
    ASSERT_TRUE(m.up(1));
    ASSERT_TRUE(m.join());
    const mesh_node &cap = m.mesh().central();
    const mesh_node &sat = m.node("sat1");
    std::string error;
    flash_back back(m, cap);
    ASSERT_TRUE(move_to_small_flash(m.mesh(), cap, 16L << 20, error)) << error;
    ASSERT_TRUE(on_own_flash(cap));
    std::string missing;
    ASSERT_TRUE(eventually([&] { return (missing = mesh_missing(m.mesh())).empty(); }, 120)) << missing;
    ASSERT_TRUE(names_a_live(cap, relay_pid_file, "hivo_relay"));

    size_t log_from = node_log_size(cap);
    ASSERT_TRUE(fill_flash(cap, error)) << error;

    // The store is read: by rowctl, by meshsim's own reader, by the reactor's sender check of
    // the node's own remote commands, which log more than the flash holds.
    run_result read = on_cap(m, "rowctl select satellites -c id -w id=1");
    EXPECT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out, "id = 1\n");
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    EXPECT_TRUE(read_store(store_file(m.mesh()), rows, clients, error)) << error;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(remote(m, cap, "echo own " + std::to_string(i)), "own " + std::to_string(i) + "\n");
    EXPECT_EQ(remote(m, sat, "echo far"), "far\n");
    // A write fails with one clear line. (The node frees a page now and then, a file replaced
    // or removed; a write right after the flash is topped off again finds none.)
    run_result write;
    for (int tries = 0; tries < 5; ++tries) {
        ASSERT_TRUE(fill_flash(cap, error)) << error;
        write = on_cap(m, "rowctl update satellites -w id=1 -s id=id");
        if (write.status != 0)
            break;
    }
    EXPECT_EQ(write.status, 2);
    EXPECT_EQ(write.out, "rowctl: database or disk is full\n");
    EXPECT_EQ(broken_pid_files(cap), std::vector<std::string>{});

    // Space returns: writes succeed, and the reactor's next record says how many it lost.
    free_flash(cap);
    EXPECT_TRUE(eventually([&] { return on_cap(m, "rowctl update satellites -w id=1 -s id=id").status == 0; }, 10));
    EXPECT_EQ(remote(m, cap, "echo back"), "back\n");
    std::string log = node_log_since(cap, log_from);
    EXPECT_EQ(torn_records(log), std::vector<std::string>{});
    EXPECT_NE(log.find(" log records dropped: No space left on device"), std::string::npos) << log;

    // A relay that ends while the flash is full is started again (its pid file left whole as
    // it was), and the node is whole again once space returns.
    log_from = node_log_size(cap);
    pid_t relay = node_pid_file(cap, relay_pid_file);
    ASSERT_TRUE(names_a_live(cap, relay_pid_file, "hivo_relay"));
    ASSERT_TRUE(fill_flash(cap, error)) << error;
    ASSERT_EQ(kill(relay, SIGKILL), 0);
    EXPECT_TRUE(eventually(
        [&] {
            node_processes procs = processes_of(scan_processes(), cap);
            const process_info *p = procs.named("hivo_relay");
            return p != nullptr && p->pid != relay;
        },
        30));
    EXPECT_EQ(broken_pid_files(cap), std::vector<std::string>{});
    EXPECT_EQ(on_cap(m, "rowctl select satellites -c id -w id=1").out, "id = 1\n");
    free_flash(cap);
    std::string missing_after;
    EXPECT_TRUE(eventually([&] { return (missing_after = mesh_missing(m.mesh())).empty(); }, 90)) << missing_after;
    EXPECT_EQ(broken_pid_files(cap), std::vector<std::string>{});
    EXPECT_EQ(remote(m, cap, "echo own"), "own\n");
    EXPECT_EQ(remote(m, sat, "echo far"), "far\n");
    EXPECT_EQ(torn_records(node_log_since(cap, log_from)), std::vector<std::string>{});
}

// What the log check calls torn.
TEST(MeshsimFullFlash, TornRecords)
{
    const std::string a = "Jan  3 19:06:29.949 <13> hivo_relay[12]: one\n";
    const std::string b = "Jan  3 19:06:29.950 <11> hivo_reactor[13]: [hivo_reactor] [E] f:1 two\n";
    struct row {
        std::string text;
        size_t torn;
    } rows[] = {
        {"", 0},
        {a + b, 0},
        {"<13> old[1]: without a stamp\n", 0},
        {a + "          \n" + b, 0},                 // a record taken back in place
        {a + b.substr(0, 30), 1},                    // the last one cut
        {a.substr(0, 30) + b, 1},                    // a piece glued to the next
        {a + "no record at all\n" + b, 1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(torn_records(r.text).size(), r.torn) << r.text;
}

// Without the right to a mount namespace (a user of no privileges), the soak gets one inside a
// user namespace of its own, where it may mount a small flash.
TEST(MeshsimFullFlash, AUserWithoutPrivilegesGetsAMountNamespaceOfItsOwn)
{
    ts::temp_folder where("flash-userns");
    const std::string mount_point = where.path + "/flash";
    ASSERT_EQ(mkdir(mount_point.c_str(), 0777), 0);
    ASSERT_EQ(chmod(where.path.c_str(), 0755), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        auto say = [&](const std::string &text, int code) {
            (void)!write(out[1], text.data(), text.size());
            _exit(code);
        };
        // Dropped as a login drops it; a process that changed its user is no longer dumpable,
        // which keeps its /proc files (the user namespace's maps) from it.
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 ||
                              prctl(PR_SET_DUMPABLE, 1) != 0))
            say(std::string("dropping root: ") + std::strerror(errno), 77);
        std::string why = own_mount_namespace();
        if (!why.empty())
            say(why, 77);
        if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
            say(std::string("mounting a tmpfs: ") + std::strerror(errno), 1);
        struct stat inside, parent;
        if (stat(mount_point.c_str(), &inside) != 0 || stat(where.path.c_str(), &parent) != 0 ||
            inside.st_dev == parent.st_dev)
            say("the tmpfs is not there", 1);
        say("", 0);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "the kernel gives no user namespace here: " << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    // The mount stayed in the child's namespace.
    struct stat inside, parent;
    ASSERT_EQ(stat(mount_point.c_str(), &inside), 0);
    ASSERT_EQ(stat(where.path.c_str(), &parent), 0);
    EXPECT_EQ(inside.st_dev, parent.st_dev);
}
