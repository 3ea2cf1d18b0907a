/*
 * Runs kickd on a test node and reads back what it did from its replies, its log and /proc. A test
 * may write a table first; start() then launches the daemon below a reaper and waits for its
 * socket path and a live pid. Calls go through svcinvoke, and records() splits the log into fields
 * that messages() filters by prefix. TearDown() works through the reapers that start() noted, and
 * looks for sanitizer findings only after that.
 */
#include "kickd_fixture.h"

#include "emulation.h"
#include "proc_table.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <regex>
#include <sstream>

namespace kt {

Json::Value parse(const std::string &text)
{
    Json::Value v;
    std::string errs;
    std::istringstream in(text);
    Json::CharReaderBuilder b;
    // A parse failure is recorded without ending the test, so the caller still gets a value back
    // and goes on with it.
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errs)) << "not JSON: " << text;
    return v;
}

std::string read_proc(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

bool proc_state(pid_t pid, char &state, pid_t &parent)
{
    std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces and ')', so the last ')' is the one that ends
    // it. In "12 (a) b) S 1" the text two characters after it is "S 1", which gives state 'S' and
    // parent 1.
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= stat.size())
        return false;
    std::istringstream rest(stat.substr(close_paren + 2));
    return static_cast<bool>(rest >> state >> parent);
}

namespace {

// Whether this test runs under an emulator that refuses PR_SET_CHILD_SUBREAPER (qemu-user 7.2
// does). A child asks, so that the test process itself stays as it is.
bool emulator_refuses_subreaper()
{
    // Being static, the answer is found once per test process, and later tests do not fork again.
    static const bool refused = [] {
        if (!under_emulator())
            return false;
        pid_t child = fork();
        if (child == 0)
            _exit(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 ? 0 : 1);
        int status = 0;
        // When the question could not be asked, the answer is "not refused", so the test runs
        // rather than being skipped.
        if (child < 0 || waitpid(child, &status, 0) != child)
            return false;
        return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }();
    return refused;
}

}  // namespace

void KickdNode::SetUp()
{
    if (emulator_refuses_subreaper())
        GTEST_SKIP() << "the emulator refuses PR_SET_CHILD_SUBREAPER, which the reaper needs";
}

KickdNode::KickdNode() : node("kickd")
{
    node.install_tool("svcinvoke");
    node.install_tool("kickd");
    node.write_file("/var/run/network/.keep", "");
}

void KickdNode::TearDown()
{
    for (pid_t reaper : reapers_) {
        // The processes are listed anew on each round, which catches one forked after the previous
        // listing. The reaper itself is spared: it exits by itself once nothing is left below it.
        ts::wait_until([&] {
            for (pid_t pid : node.processes())
                if (pid != reaper)
                    ts::signal_process(pid, SIGKILL);
            return !ts::Node::alive(reaper);
        });
        node.wait(reaper, 1000);
    }
    for (const char *out : {"/var/log/kickd_reaper.out", "/var/log/ys_probe.out", "/var/log/svcinvoke.out"}) {
        std::string text = node.read_file(out);
        for (const char *finding : {"Sanitizer", "runtime error:"})
            EXPECT_EQ(text.find(finding), std::string::npos) << out << ":\n" << text;
    }
}

void KickdNode::table(const std::string &json)
{
    node.write_file("/etc/networkmanagement/kickd.json", json);
}

pid_t KickdNode::start(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{KICKD_REAPER, ts::bin("kickd")};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t reaper = node.start(argv);
    // Noted before the waits below, so that TearDown() ends this reaper even when kickd never
    // comes up.
    reapers_.push_back(reaper);
    EXPECT_TRUE(node.wait_for_path("/var/run/yservice/kickd")) << console();
    EXPECT_TRUE(ts::wait_until([&] { return kickd_pid() != 0; })) << console();
    return reaper;
}

pid_t KickdNode::kickd_pid() const
{
    // A stale or half-written pid file names no process of this node: 0 then, never a number
    // that would reach a process group.
    pid_t pid = node.pid_file("/var/run/network/kickd.pid");
    return pid > 0 && process_of_node(pid, node.root()) ? pid : 0;
}

Reply KickdNode::call(const std::string &method, const std::string &body)
{
    auto r = node.run({"svcinvoke", "-b", body, "kickd." + method});
    return {r.status, r.out};
}

Json::Value KickdNode::call_json(const std::string &method, const std::string &body)
{
    Reply r = call(method, body);
    EXPECT_EQ(r.status, 0) << method << " " << body;
    EXPECT_FALSE(r.body.empty());
    // back() on an empty string is undefined, and the expectation above does not stop the test.
    if (!r.body.empty()) {
        EXPECT_EQ(r.body.back(), '\n') << "a reply ends with one line feed";
    }
    return parse(r.body);
}

std::vector<Record> KickdNode::records(const std::string &file) const
{
    // The function part is matched lazily and ends at the first ": ", so a message may hold more
    // of them: "f: Open: x" gives function "f" and message "Open: x".
    static const std::regex head(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (\w+) \[(\d+)\] (\S+):\d+ (.*?): (.*)$)");
    std::vector<Record> out;
    std::istringstream lines(node.read_file(file));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, head)) {
            out.push_back({m[1], static_cast<pid_t>(std::stol(m[2])), m[3], m[4], m[5]});
        } else if (!out.empty()) {
            out.back().message += "\n" + line;  // a message with line feeds of its own
        }
    }
    return out;
}

std::vector<std::string> KickdNode::messages(const std::string &prefix) const
{
    std::vector<std::string> out;
    for (const auto &r : records())
        if (r.message.rfind(prefix, 0) == 0)
            out.push_back(r.message);
    return out;
}

bool KickdNode::wait_for_messages(const std::string &prefix, size_t count) const
{
    // The log is read again on each poll, and more than `count` matches also satisfy the wait.
    return ts::wait_until([&] { return messages(prefix).size() >= count; });
}

std::string KickdNode::console() const { return node.read_file("/var/log/kickd_reaper.out"); }

std::string KickdNode::touch_action(const std::string &name) const
{
    Json::Value action;
    action["Type"] = "SHELLSCRIPT";
    action["Cmd"].append("touch");
    // Appending to a null value makes it an array, so "Cmd" becomes the command followed by the
    // marker's host path.
    action["Cmd"].append(marker(name));
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, action);
}

}  // namespace kt
