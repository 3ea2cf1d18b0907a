#include "proc_table.h"

#include "child_process.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool has_pid(const std::vector<proc_entry> &table, pid_t pid)
{
    return std::any_of(table.begin(), table.end(), [&](const proc_entry &p) { return p.pid == pid; });
}

// Starts a process that belongs to the node at `root` by its NODE_ROOT alone. The 30 seconds just
// have to outlast the checks, since the test kills its sleepers at the end.
child_process sleeper(const std::string &root)
{
    spawn_options o;
    o.argv = {"sleep", "30"};
    o.env = {"PATH=/usr/bin:/bin", "NODE_ROOT=" + root, "EXTRA=1"};
    return spawn(o);
}

}  // namespace

TEST(ProcTable, OneRootRuleTrailingSlashesAside)
{
    EXPECT_EQ(normal_root("/a/b//"), "/a/b");
    EXPECT_EQ(normal_root("/"), "");
    EXPECT_EQ(normal_root(""), "");

    std::string root = "/tmp/hivo-proc-table-" + std::to_string(getpid());
    child_process plain = sleeper(root);
    child_process slashed = sleeper(root + "/");
    // This root begins with the asked one but is another node's, so comparing by prefix would
    // wrongly count it in.
    child_process other = sleeper(root + "x");
    ASSERT_TRUE(plain && slashed && other);

    // Slashes are dropped on both sides: from the root asked for and from the one in the process's
    // environment.
    for (const std::string &asked : {root, root + "/", root + "//"}) {
        auto mine = processes_of_root(asked);
        EXPECT_TRUE(has_pid(mine, plain.pid())) << asked;
        EXPECT_TRUE(has_pid(mine, slashed.pid())) << asked;
        EXPECT_FALSE(has_pid(mine, other.pid())) << asked;
    }
    EXPECT_TRUE(process_of_node(plain.pid(), root));
    EXPECT_TRUE(process_of_node(slashed.pid(), root));
    EXPECT_FALSE(process_of_node(other.pid(), root));
    EXPECT_FALSE(process_of_node(getpid(), root));

    auto mine = processes_of_root(root);
    auto it = std::find_if(mine.begin(), mine.end(), [&](const proc_entry &p) { return p.pid == plain.pid(); });
    ASSERT_NE(it, mine.end());
    EXPECT_EQ(it->comm, "sleep");
    EXPECT_EQ(it->argv, (std::vector<std::string>{"sleep", "30"}));
    EXPECT_EQ(it->env_value("EXTRA"), "1");
    EXPECT_EQ(it->env_value("MISSING"), "");
    EXPECT_EQ(it->node_root, root);

    for (auto *c : {&plain, &slashed, &other})
        c->kill_and_reap();
    EXPECT_FALSE(process_of_node(plain.pid(), root));
}

TEST(ProcTable, AliveUntilReaped)
{
    EXPECT_FALSE(process_alive(0));
    EXPECT_FALSE(process_alive(-1));
    EXPECT_TRUE(process_alive(getpid()));
    spawn_options o;
    o.argv = {"true"};
    child_process c = spawn(o);
    ASSERT_TRUE(c);
    pid_t pid = c.pid();
    // A zombie counts as ended.
    EXPECT_TRUE(ts::wait_until([&] { return !process_alive(pid); }));
    c.wait();
}

// The stat line of one process, zombies included: its name (which may hold blanks and
// parentheses), state and parent; what a gone process gives.
TEST(ProcTable, StatOfLiveZombieAndGoneProcesses)
{
    // (Not the test's own: an emulator answers for its own /proc/self/stat itself.)
    spawn_options o;
    // It waits in the shell's own read, so no other process is left to hold this one's output.
    o.argv = {"sh", "-c", "printf '%s' 'a) b (c' > /proc/self/comm; read line"};
    o.in = child_stream::piped();
    child_process named = spawn(o);
    ASSERT_TRUE(named);
    proc_stat st;
    // Once renamed it waits for its input: sleeping.
    ts::wait_until([&] {
        return read_proc_stat(named.pid(), st) && st.comm == "a) b (c" && st.state == 'S';
    });
    EXPECT_EQ(st.comm, "a) b (c");
    EXPECT_EQ(st.state, 'S');
    EXPECT_EQ(st.parent, getpid());
    std::vector<pid_t> pids = all_pids();
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), named.pid()));
    // Killed and reaped now: its owner would wait for it.
    pid_t named_pid = named.pid();
    named.kill_and_reap();
    EXPECT_FALSE(read_proc_stat(named_pid, st));

    o.argv = {"true"};
    child_process ended = spawn(o);
    ASSERT_TRUE(ended);
    pid_t pid = ended.pid();
    EXPECT_TRUE(ts::wait_until([&] { return !process_alive(pid); }));
    ASSERT_TRUE(read_proc_stat(pid, st));  // not reaped yet
    EXPECT_EQ(st.state, 'Z');
    EXPECT_EQ(st.parent, getpid());
    pids = all_pids();
    EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), pid));
    ended.wait();
    EXPECT_FALSE(read_proc_stat(pid, st));
    EXPECT_EQ(descriptor_count(pid), -1);
    EXPECT_EQ(resident_kb(pid), -1);
}

TEST(ProcTable, DescriptorsAndResidentMemory)
{
    int before = descriptor_count(getpid());
    // Standard input, output and error make at least three. Afterwards the differences are
    // compared, so it doesn't matter what else the test process holds open.
    ASSERT_GT(before, 2);
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(descriptor_count(getpid()), before + 1);
    close(fd);
    EXPECT_EQ(descriptor_count(getpid()), before);
    EXPECT_GT(resident_kb(getpid()), 0);
}
