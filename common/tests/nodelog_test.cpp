// The tests run with the capture preloaded (see hivo_add_gtest), so syslog(3) here writes to
// the node log of whatever NODE_ROOT is set.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

TEST(NodeLog, OneLinePerRecordWithPriorityIdentityAndPid)
{
    ts::Node node("nodelog");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    openlog("probe", LOG_PID | LOG_CONS | LOG_NOWAIT, LOG_LOCAL0);
    syslog(11, "[%s] [E] %s:%d Bad value\n", "hivo_message", "transform_mac", 42);
    syslog(14, "carriage return\r\n");
    syslog(13, "no line end");
    syslog(13, "two\nlines\n");
    syslog(13, "back\\slash\ttab\n");
    closelog();
    unsetenv("NODE_ROOT");

    std::string pid = std::to_string(getpid());
    std::vector<std::string> want = {
        "<11> probe[" + pid + "]: [hivo_message] [E] transform_mac:42 Bad value",
        "<14> probe[" + pid + "]: carriage return\\r",
        "<13> probe[" + pid + "]: no line end\\c",
        "<13> probe[" + pid + "]: two\\nlines",
        "<13> probe[" + pid + "]: back\\\\slash\\ttab",
    };
    EXPECT_EQ(node.log(), want);
}

// Each record starts with the syslog time stamp of its moment, to the millisecond.
TEST(NodeLog, RecordsCarryTheirTime)
{
    ts::Node node("nodelog-time");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    // The bounds from the clock of the stamp: time() reads a coarser clock, which lags behind
    // it at a second's edge.
    timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    syslog(13, "stamped\n");
    clock_gettime(CLOCK_REALTIME, &after);
    unsetenv("NODE_ROOT");

    auto lines = node.log_stamped();
    ASSERT_EQ(lines.size(), 1u);
    const std::string &line = lines[0];
    ASSERT_GT(line.size(), 20u);
    std::regex stamp("^[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} <13> ");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    bool matches_a_second = false;
    for (time_t t = before.tv_sec; t <= after.tv_sec; ++t) {
        char want[32];
        struct tm local;
        localtime_r(&t, &local);
        strftime(want, sizeof want, "%b %e %H:%M:%S.", &local);
        matches_a_second = matches_a_second || line.compare(0, strlen(want), want) == 0;
    }
    EXPECT_TRUE(matches_a_second) << line;
}

// A process without NODE_ROOT is no node's: its records go nowhere, least of all into the host's
// /var/log. Checked in a mount namespace of its own, with a fresh /var/log, so the host's is
// never touched even when the capture is wrong.
TEST(NodeLog, WithoutNodeRootNothingReachesTheHostsLog)
{
    int why[2];
    ASSERT_EQ(pipe(why), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(why[0]);
        // The step that was refused and why, for the skip message.
        auto refused = [&](const char *step) {
            std::string text = std::string(step) + ": " + std::strerror(errno);
            (void)!write(why[1], text.data(), text.size());
            _exit(77);
        };
        if (unshare(CLONE_NEWNS) != 0)
            refused("unshare(CLONE_NEWNS)");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            refused("making the mounts private");
        if (mount("tmpfs", "/var/log", "tmpfs", 0, "size=1m") != 0)
            refused("mounting a tmpfs on /var/log");
        unsetenv("NODE_ROOT");
        openlog("probe", LOG_PID, LOG_USER);
        syslog(LOG_ERR, "must not reach the host's log\n");
        closelog();
        setenv("NODE_ROOT", "", 1);
        syslog(LOG_ERR, "nor with an empty NODE_ROOT\n");
        _exit(access("/var/log/messages", F_OK) == 0 ? 1 : 0);
    }
    close(why[1]);
    char reason[256] = {};
    ssize_t got = read(why[0], reason, sizeof reason - 1);
    close(why[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace of our own here: " << (got > 0 ? reason : "refused")
                     << " (it needs CAP_SYS_ADMIN; a container may refuse it even to root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a record reached /var/log/messages";
}

namespace {

// The node log of `root` at `file` (relative to its var/log), one record a line, without stamps.
std::vector<std::string> records_in(const std::string &host_path)
{
    std::vector<std::string> out;
    FILE *f = std::fopen(host_path.c_str(), "r");
    if (f == nullptr)
        return out;
    char *line = nullptr;
    size_t size = 0;
    for (ssize_t n; (n = getline(&line, &size, f)) > 0;) {
        std::string text(line, static_cast<size_t>(n));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        size_t record = text.find(" <");
        out.push_back(record == std::string::npos ? text : text.substr(record + 1));
    }
    free(line);
    std::fclose(f);
    return out;
}

// The identity of records without openlog: the program's name.
std::string self() { return program_invocation_short_name; }

// Waits for `child` (our own) and returns its exit code, -1 when it did not exit.
int exit_code_of(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// Processes writing at once: every record arrives whole, on a line of its own, and each process's
// records keep their order. The records are longer than a pipe buffer, which only one write()
// a record keeps in one piece.
TEST(NodeLog, LinesOfSeveralProcessesNeverInterleave)
{
    ts::Node node("nodelog-procs");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    syslog(13, "parent first\n");  // the parent's open log is inherited by the children
    constexpr int writers = 4, records = 300;
    const std::string filler(6000, 'x');
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int r = 0; r < records; ++r)
                syslog(13, "writer %d record %d %s end\n", w, r, filler.c_str());
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children)
        EXPECT_EQ(exit_code_of(child), 0);
    unsetenv("NODE_ROOT");

    auto lines = node.log();
    ASSERT_EQ(lines.size(), 1u + writers * records);
    std::vector<int> next(writers, 0);
    const std::string head = "<13> " + self() + "[";
    for (size_t i = 1; i < lines.size(); ++i) {
        int pid = -1, w = -1, r = -1, used = 0;
        const std::string &line = lines[i];
        bool whole = line.compare(0, head.size(), head) == 0 &&
                     std::sscanf(line.c_str() + head.size(), "%d]: writer %d record %d %n", &pid, &w, &r, &used) == 3 &&
                     line.compare(head.size() + static_cast<size_t>(used), std::string::npos, filler + " end") == 0;
        ASSERT_TRUE(whole) << "line " << i << " is not one whole record";
        ASSERT_TRUE(w >= 0 && w < writers);
        EXPECT_EQ(pid, children[static_cast<size_t>(w)]) << "a child wrote its parent's pid";
        EXPECT_EQ(r, next[static_cast<size_t>(w)]++) << "writer " << w << " out of order";
    }
}

// A log moved or removed by the process itself is reopened at the next record; one moved by
// another process is reopened soon after, and the records in between are in the moved file.
TEST(NodeLog, ARotatedLogIsReopened)
{
    ts::Node node("nodelog-rotate");
    const std::string log = node.path("/var/log/messages");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    syslog(13, "before the move\n");
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    syslog(13, "after the move\n");
    ASSERT_EQ(std::remove(log.c_str()), 0);
    syslog(13, "after the removal\n");
    std::string pid = std::to_string(getpid());
    EXPECT_EQ(records_in(log + ".1"), std::vector<std::string>{"<13> " + self() + "[" + pid + "]: before the move"});
    EXPECT_EQ(records_in(log), std::vector<std::string>{"<13> " + self() + "[" + pid + "]: after the removal"});

    // Moved by another process: the records go on into the moved file until the capture looks
    // again, then into a new log; none is lost, none is doubled.
    pid_t mover = fork();
    ASSERT_GE(mover, 0);
    if (mover == 0)
        _exit(rename(log.c_str(), (log + ".2").c_str()) == 0 ? 0 : 1);
    ASSERT_EQ(exit_code_of(mover), 0);
    int written = 0;
    bool reopened = ts::wait_until([&] {
        syslog(13, "record %d\n", written++);
        return access(log.c_str(), F_OK) == 0;
    }, 5000);
    unsetenv("NODE_ROOT");
    ASSERT_TRUE(reopened) << "the moved log was never left";
    auto moved = records_in(log + ".2"), fresh = records_in(log);
    ASSERT_FALSE(fresh.empty());
    moved.insert(moved.end(), fresh.begin(), fresh.end());
    ASSERT_EQ(moved.size(), static_cast<size_t>(written) + 1);
    EXPECT_EQ(moved[0], "<13> " + self() + "[" + pid + "]: after the removal");
    for (int i = 0; i < written; ++i)
        EXPECT_EQ(moved[static_cast<size_t>(i) + 1], "<13> " + self() + "[" + pid + "]: record " + std::to_string(i));
}

// A program that closes every descriptor it does not know of (as daemons do) still logs.
TEST(NodeLog, ClosedDescriptorIsOpenedAgain)
{
    ts::Node node("nodelog-closed");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        syslog(13, "first\n");
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        syslog(13, "after closing everything\n");
        _exit(0);
    }
    ASSERT_EQ(exit_code_of(child), 0);
    unsetenv("NODE_ROOT");
    std::string pid = std::to_string(child);
    EXPECT_EQ(node.log(), (std::vector<std::string>{"<13> " + self() + "[" + pid + "]: first",
                                                    "<13> " + self() + "[" + pid + "]: after closing everything"}));
}

// Switching NODE_ROOT within a process writes into the new node's log.
TEST(NodeLog, AnotherNodeRootAnotherLog)
{
    ts::Node a("nodelog-a"), b("nodelog-b");
    setenv("NODE_ROOT", a.root().c_str(), 1);
    syslog(13, "to a\n");
    setenv("NODE_ROOT", b.root().c_str(), 1);
    syslog(13, "to b\n");
    unsetenv("NODE_ROOT");
    syslog(13, "to nobody\n");
    ASSERT_EQ(a.log().size(), 1u);
    ASSERT_EQ(b.log().size(), 1u);
    EXPECT_NE(a.log()[0].find("to a"), std::string::npos);
    EXPECT_NE(b.log()[0].find("to b"), std::string::npos);
}

// A program that closed the log's descriptor and got the number again for a file of its own
// keeps that file: the capture neither writes into it nor closes it once it looks again.
TEST(NodeLog, AReusedDescriptorIsLeftToTheProgram)
{
    ts::Node node("nodelog-reused");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        syslog(13, "first\n");
        int log_fd = -1;
        for (int fd = 3; fd < 1024 && log_fd < 0; ++fd) {
            char link[64], target[4096];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)).find("/var/log/messages") != std::string::npos)
                log_fd = fd;
        }
        if (log_fd < 0)
            _exit(2);
        std::string own = node.path("/tmp/own");
        int mine = open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (mine < 0 || dup2(mine, log_fd) != log_fd)
            _exit(3);
        close(mine);
        unlink(own.c_str());  // the capture looks at its log again at the next record
        syslog(13, "second\n");
        // The program's descriptor is still open, and nothing of the log went into it.
        struct stat st;
        if (fstat(log_fd, &st) != 0)
            _exit(4);
        _exit(st.st_size == 0 ? 0 : 5);
    }
    ASSERT_EQ(exit_code_of(child), 0);
    unsetenv("NODE_ROOT");
    std::string pid = std::to_string(child);
    EXPECT_EQ(node.log(), (std::vector<std::string>{"<13> " + self() + "[" + pid + "]: first",
                                                    "<13> " + self() + "[" + pid + "]: second"}));
}

namespace {

// The writer and number of a record "writer W record R <filler> end"; false when the record is
// not one whole such record.
bool parse_numbered(const std::string &record, const std::string &filler, int &writer, int &number)
{
    const std::string head = "<13> " + self() + "[";
    int pid = -1, used = 0;
    return record.compare(0, head.size(), head) == 0 &&
           std::sscanf(record.c_str() + head.size(), "%d]: writer %d record %d %n", &pid, &writer, &number, &used) == 3 &&
           record.compare(head.size() + static_cast<size_t>(used), std::string::npos, filler + " end") == 0;
}

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

// Past its size limit the log becomes messages.0 and a new one starts, as a router's syslog
// daemon rotates: both files stay within the limit, there is no third, and the newest records
// are all there, whole and in order.
TEST(NodeLog, RotatesAtItsSizeLimitKeepingOneOlderCopy)
{
    ts::Node node("nodelog-limit");
    const std::string log = node.path("/var/log/messages");
    const long limit = 16384;
    setenv("NODELOG_ROTATE_SIZE", std::to_string(limit).c_str(), 1);
    setenv("NODE_ROOT", node.root().c_str(), 1);
    const std::string filler(100, 'x');
    const int records = 1000;  // about 9 times the limit
    for (int r = 0; r < records; ++r)
        syslog(13, "writer 0 record %d %s end\n", r, filler.c_str());
    unsetenv("NODE_ROOT");
    unsetenv("NODELOG_ROTATE_SIZE");

    ASSERT_GT(size_of(log + ".0"), limit - 200) << "rotated long before the limit";
    EXPECT_LE(size_of(log + ".0"), limit);
    EXPECT_LE(size_of(log), limit);
    EXPECT_EQ(size_of(log + ".1"), -1);
    EXPECT_EQ(size_of(log + ".0.0"), -1);
    auto kept = records_in(log + ".0");
    for (const auto &r : records_in(log))
        kept.push_back(r);
    ASSERT_FALSE(kept.empty());
    int expected = records - static_cast<int>(kept.size());
    for (const auto &r : kept) {
        int writer = -1, number = -1;
        ASSERT_TRUE(parse_numbered(r, filler, writer, number)) << r;
        EXPECT_EQ(number, expected++) << "a record lost or out of order";
    }
    EXPECT_EQ(expected, records);
}

// Several processes past the limit at once: one of them rotates at a time, every record stays
// whole in one file or the other, and each file holds no more than the limit from each writer
// (a writer counts its own records between its looks at the file's size).
TEST(NodeLog, ProcessesRotateTheSharedLogOnceEachTime)
{
    ts::Node node("nodelog-shared");
    const std::string log = node.path("/var/log/messages");
    const long limit = 65536;
    setenv("NODELOG_ROTATE_SIZE", std::to_string(limit).c_str(), 1);
    setenv("NODE_ROOT", node.root().c_str(), 1);
    constexpr int writers = 4, records = 2000;
    const std::string filler(200, 'y');
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int r = 0; r < records; ++r)
                syslog(13, "writer %d record %d %s end\n", w, r, filler.c_str());
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children)
        EXPECT_EQ(exit_code_of(child), 0);
    syslog(13, "writer %d record 0 %s end\n", writers, filler.c_str());
    unsetenv("NODE_ROOT");
    unsetenv("NODELOG_ROTATE_SIZE");

    const long record_size = 300;
    int records_seen = 0;
    for (const std::string &file : {log + ".0", log}) {
        SCOPED_TRACE(file);
        EXPECT_GT(size_of(file), 0);
        EXPECT_LE(size_of(file), (writers + 1) * (limit + record_size));
        for (const auto &r : records_in(file)) {
            int writer = -1, number = -1;
            ASSERT_TRUE(parse_numbered(r, filler, writer, number)) << "not one whole record: " << r;
            ASSERT_TRUE(writer >= 0 && writer <= writers);
            ++records_seen;
        }
    }
    EXPECT_EQ(size_of(log + ".1"), -1);
    EXPECT_GT(records_seen, static_cast<int>(limit / record_size)) << "the window holds less than a file";
    auto newest = records_in(log);
    ASSERT_FALSE(newest.empty());
    int writer = -1, number = -1;
    EXPECT_TRUE(parse_numbered(newest.back(), filler, writer, number) && writer == writers)
        << "the record written last is not the last: " << newest.back();
}

// A record longer than the whole limit is not cut: it gets a new log of its own.
TEST(NodeLog, ARecordLongerThanTheLimitIsWrittenWhole)
{
    ts::Node node("nodelog-long");
    const std::string log = node.path("/var/log/messages");
    setenv("NODELOG_ROTATE_SIZE", "1000", 1);
    setenv("NODE_ROOT", node.root().c_str(), 1);
    const std::string filler(3000, 'z');
    syslog(13, "writer 0 record 0 short end\n");
    syslog(13, "writer 0 record 1 %s end\n", filler.c_str());
    syslog(13, "writer 0 record 2 short end\n");
    unsetenv("NODE_ROOT");
    unsetenv("NODELOG_ROTATE_SIZE");

    std::string pid = std::to_string(getpid());
    EXPECT_EQ(records_in(log + ".0"), std::vector<std::string>{"<13> " + self() + "[" + pid + "]: writer 0 record 1 " + filler + " end"});
    EXPECT_EQ(records_in(log), std::vector<std::string>{"<13> " + self() + "[" + pid + "]: writer 0 record 2 short end"});
}

namespace {

// Fills the file system of `dir` to the last byte: a file of its own, written until no more fits.
bool fill_up(const std::string &dir)
{
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char block[4096] = {};
    for (size_t chunk = sizeof block; chunk > 0; chunk /= 2)
        while (write(fd, block, chunk) == static_cast<ssize_t>(chunk)) {
        }
    bool full = errno == ENOSPC;
    close(fd);
    return full;
}

}  // namespace

// A node's log on a file system that fills up: a record that does not fit is left out whole (not
// a piece of it written), the records are counted, and once space returns the log goes on with
// one warning that says how many were lost.
TEST(NodeLog, AFullDiskDropsWholeRecordsAndTheLogGoesOnWhenSpaceReturns)
{
    ts::Node node("nodelog-full");
    const std::string dir = node.path("/var/log");
    const std::string filler(1000, 'f');
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        auto refused = [&](const char *step) {
            std::string text = std::string("skip ") + step + ": " + std::strerror(errno);
            (void)!write(out[1], text.data(), text.size());
            _exit(77);
        };
        if (unshare(CLONE_NEWNS) != 0)
            refused("unshare(CLONE_NEWNS)");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            refused("making the mounts private");
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            refused("mounting a small tmpfs on the node's /var/log");
        setenv("NODE_ROOT", node.root().c_str(), 1);
        syslog(13, "writer 0 record 0 short end\n");
        if (!fill_up(dir))
            _exit(3);
        for (int r = 1; r <= 12; ++r)
            syslog(13, "writer 0 record %d %s end\n", r, filler.c_str());
        if (unlink((dir + "/filler").c_str()) != 0)
            _exit(4);
        for (int r = 13; r <= 15; ++r)
            syslog(13, "writer 0 record %d %s end\n", r, filler.c_str());
        std::string text;
        int fd = open((dir + "/messages").c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        (void)!write(out[1], text.data(), text.size());
        _exit(fd >= 0 ? 0 : 5);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int code = exit_code_of(child);
    if (code == 77)
        GTEST_SKIP() << "no small file system of our own here: " << text.substr(5)
                     << " (it needs CAP_SYS_ADMIN; a container may refuse it even to root)";
    ASSERT_EQ(code, 0) << "the child could not set the full disk up";

    std::string who = self() + "[" + std::to_string(child) + "]: ";
    std::regex record("(?:\\S+ +\\S+ \\S+ )?<13> " + std::regex_replace(who, std::regex("[\\[\\]]"), "\\$&") +
                      "writer 0 record (\\d+) (?:short|" + filler + ") end");
    std::regex note("(?:\\S+ +\\S+ \\S+ )?<44> " + std::regex_replace(who, std::regex("[\\[\\]]"), "\\$&") +
                    "(\\d+) log records? dropped: No space left on device");
    std::vector<int> numbers;
    int reported = -1, reported_before = -1;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, record)) {
            numbers.push_back(std::stoi(m[1]));
        } else if (std::regex_match(line, m, note)) {
            EXPECT_EQ(reported, -1) << "the loss reported twice";
            reported = std::stoi(m[1]);
            reported_before = static_cast<int>(numbers.size());
        } else {
            ADD_FAILURE() << "not one whole record: \"" << line << "\"";
        }
    }
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the log ends in a piece of a record";
    ASSERT_GE(numbers.size(), 4u);
    EXPECT_EQ(numbers.front(), 0);
    EXPECT_EQ(std::vector<int>(numbers.end() - 3, numbers.end()), (std::vector<int>{13, 14, 15}))
        << "the log did not go on when space returned";
    ASSERT_GT(reported, 0) << "no record was dropped, or the loss was not reported";
    EXPECT_EQ(reported_before, static_cast<int>(numbers.size()) - 3) << "the loss reported elsewhere than before the first record that fitted again";
    EXPECT_EQ(static_cast<int>(numbers.size()) + reported, 16) << "records lost without a count";
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_LT(numbers[i - 1], numbers[i]);
}
