// What one message costs the reactor in system calls: a text message is one receive and its two
// log records, one write each. Counted with strace around the real program.
#include "payloads.h"
#include "reactor_node.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace rt;

namespace {

std::string strace_path()
{
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        std::string path = std::string(dir) + "strace";
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

// The system calls in an strace -f log, one entry a call ("resumed" halves and signal notes
// left out), each with the line it was logged on.
std::vector<std::string> calls_in(const std::string &trace)
{
    std::vector<std::string> calls;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("<... ") != std::string::npos || line.find(" --- ") != std::string::npos ||
            line.find(" +++ ") != std::string::npos)
            continue;
        calls.push_back(line);
    }
    return calls;
}

// The time stamp of a call's line ("PID SECONDS.MICROS call(...)"), 0 when it has none.
double call_time(const std::string &line)
{
    std::istringstream in(line);
    std::string pid;
    double at = 0;
    in >> pid >> at;
    return at;
}

void deliver_text(reactor_node &r, const std::string &text)
{
    info_text t;
    set_text(t.text, text);
    r.deliver(STRANGER_MAC, HIVO_INFO, INFO_TEXT, t);
}

}  // namespace

TEST(ReactorCost, TextMessageCostsThreeSystemCalls)
{
    std::string strace = strace_path();
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed (scripts/bootstrap installs it)";
    reactor_node r("reactor-cost");
    const std::string trace = r.node.path("/tmp/reactor.strace");
    r.node.remove("/bin/hivo_reactor");  // a link to the build's program: replaced, not written through
    r.node.write_file("/bin/hivo_reactor",
                      "#!/bin/sh\nexec " + strace + " -f -qq -ttt -s 256 -o " + trace + " " + ts::bin("hivo_reactor") +
                          " \"$@\"\n",
                      0755);
    try {
        r.start_reactor();
    } catch (const std::exception &e) {
        GTEST_SKIP() << "the reactor does not run under strace here: " << e.what();
    }
    constexpr int messages = 40;
    deliver_text(r, "cost-begin");
    for (int i = 0; i < messages; ++i)
        deliver_text(r, "cost " + std::to_string(i));
    deliver_text(r, "cost-end");
    ASSERT_TRUE(r.node.wait_for_log("Receive Msg: cost-end"));
    r.events().close_reactor();  // the reactor ends on its own, strace with it
    ASSERT_NE(r.node.wait(r.reactor_pid(), 20000), -1);

    std::ifstream in(trace);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto calls = calls_in(text);
    size_t begin = calls.size(), end = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (begin == calls.size() && calls[i].find("Receive Msg: cost-begin") != std::string::npos)
            begin = i;
        if (calls[i].find("Receive Msg: cost-end") != std::string::npos)
            end = i;
    }
    ASSERT_LT(begin, end) << text.substr(0, 4000);
    // From the record after the begin mark to the end mark's last record: messages + 1 messages.
    size_t writes = 0, looks = 0, others = 0;
    for (size_t i = begin + 1; i <= end; ++i) {
        if (calls[i].find(" write(") != std::string::npos)
            ++writes;
        else if (calls[i].find("stat") != std::string::npos && calls[i].find("stat") < calls[i].find('('))
            ++looks;
        else
            ++others;
    }
    EXPECT_EQ(writes, 2u * (messages + 1)) << "one write a log record";
    // One receive a message; two calls of room for a sanitizer's allocator (mmap, munmap).
    EXPECT_LE(others, 1u * (messages + 1) + 2) << "one receive a message\n" << text.substr(0, 4000);
    // The capture looks at its log file again (stat and fstat) at most every 200 ms of the run.
    double seconds = call_time(calls[end]) - call_time(calls[begin]);
    EXPECT_LE(looks, 2u * (static_cast<size_t>(seconds / 0.2) + 1)) << seconds << " s\n" << text.substr(0, 4000);
}
