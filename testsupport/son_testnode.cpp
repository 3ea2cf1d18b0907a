/*
 * Sets up and watches hyd on simulated nodes that share one temporary folder as their air. The
 * folder carries the trace and loss files, and each node learns of it through its environment, so
 * lay_out() has to come before start_hyd(). Starting goes through the node's init script and then
 * polls until the pid file, the process and the socket all agree.
 */
#include "son_testnode.h"
#include "unix_address.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace son_test {

air_folder::air_folder()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hivo-air-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

air_folder::~air_folder()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void air_folder::trace_on() const
{
    // Opening for append creates a missing file and leaves an existing trace untouched.
    std::ofstream(path_ + "/trace.jsonl", std::ios::app);
}

std::vector<Json::Value> air_folder::trace() const
{
    std::vector<Json::Value> frames;
    std::ifstream in(path_ + "/trace.jsonl");
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(in, line);) {
        // A last line without its line feed is one that hyd is writing right now.
        if (in.eof())
            break;
        Json::Value v;
        std::string errs;
        std::istringstream s(line);
        if (!Json::parseFromStream(builder, s, &v, &errs))
            throw std::runtime_error("bad trace line: " + line);
        frames.push_back(v);
    }
    return frames;
}

void air_folder::set_loss(const std::string &rate) const
{
    std::ofstream(path_ + "/loss", std::ios::trunc) << rate << "\n";
}

void lay_out(ts::Node &node, const air_folder &air, const std::string &mac)
{
    node.set_env("SON_MAC", mac);
    node.set_env("SON_AIR", air.path());
    node.install("/usr/sbin/hyd", ts::bin("hyd"));
    node.install("/etc/init.d/hyd", ts::bin("hyd.init"));
    for (const char *tool : {"ps", "killall", "journal_call"})
        node.install_tool(tool);
}

pid_t hyd_pid(const ts::Node &node) { return node.pid_file("/var/run/hyd.pid"); }

bool hyd_ready(const ts::Node &node)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // The connection is closed again at once; being accepted is the whole test. The socket type
    // has to match the listener's, or connect fails.
    bool ok = fd >= 0 && connect_unix(fd, node.path("/var/run/sonevent_socket_client_hyd")) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

pid_t start_hyd(ts::Node &node, int timeout_ms)
{
    auto r = node.run({node.path("/etc/init.d/hyd"), "start"});
    if (r.status != 0)
        return -1;
    pid_t pid = -1;
    bool up = ts::wait_until(
        [&] {
            // Read anew each round, since the pid file may appear late. A leftover file is not
            // enough: the process must live and its socket must answer.
            pid = hyd_pid(node);
            return pid > 0 && ts::Node::alive(pid) && hyd_ready(node);
        },
        timeout_ms);
    return up ? pid : -1;
}

}  // namespace son_test
