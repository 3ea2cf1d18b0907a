/*
 * Gives each test a node: a temporary root folder with an environment of its own, in which
 * programs run and leave files, logs and a call journal. Programs get the node's environment at
 * spawn time, so variables have to be set before a start. Queries read the files afresh on each
 * call, and the waiting helpers poll them through wait_until(), which stretches time limits under
 * an emulator. Clean-up finds processes both by the pids started here and by the node root they
 * carry, and ends them before the folder is removed.
 */
#include "testsupport.h"

#include "child_process.h"
#include "emulation.h"
#include "files.h"
#include "node_layout.h"
#include "proc_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <limits>
#include <regex>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ts {

std::string bin(const std::string &name) { return std::string(HIVO_BIN_DIR) + "/" + name; }
std::string lib(const std::string &name) { return std::string(HIVO_LIB_DIR) + "/" + name; }
std::string source(const std::string &relative)
{
    return std::string(HIVO_SOURCE_DIR) + "/" + relative;
}

int scaled_ms(int ms)
{
    // Determined once, on the first call, and kept for the life of the process.
    static const int factor = under_emulator() ? 4 : 1;
    // Compared by division because the product could overflow: with factor 4, anything above
    // 536870911 becomes the largest int.
    return ms > std::numeric_limits<int>::max() / factor ? std::numeric_limits<int>::max() : ms * factor;
}

bool wait_until(const std::function<bool()> &cond, int timeout_ms)
{
    // The limit is scaled here, so callers pass plain values; scaling them first would stretch
    // them twice. The condition is tested before the clock, so it runs at least once even with a
    // limit of 0, and once more after the last sleep.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool signal_process(pid_t pid, int sig)
{
    // Catches a pid that was never set or was read from an empty pid file, before kill() can give
    // it its special meaning.
    if (pid <= 0) {
        ADD_FAILURE() << "refused to send signal " << sig << " to pid " << pid
                      << ": that would reach a process group or every process";
        return false;
    }
    return kill(pid, sig) == 0;
}

pid_t parse_pid(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    long long pid = 0;
    size_t digits = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
        pid = pid * 10 + (text[at] - '0');
        // Checked after each digit, so pid stays small enough that a text of any length cannot
        // overflow the long long.
        if (pid > std::numeric_limits<pid_t>::max())
            return 0;
    }
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    // The whole text must be used up: " 42\n" ends at its size and gives 42, while "12x" stops at
    // the x and "1 2" at the 2, and both give 0.
    return digits > 0 && at == text.size() && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

pid_t read_pid_file(const std::string &path) { return parse_pid(::read_file(path)); }

std::string make_temp_folder(const std::string &name)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hivo-test-" + name + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
    return buf.data();
}

temp_folder::~temp_folder()
{
    // The error_code form does not report a failed removal by throwing, which inside a destructor
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::vector<std::string> read_lines(const std::string &path) { return split_lines(::read_file(path)); }

Node::Node(const std::string &name) : root_(make_temp_folder(name))
{
    std::string error;
    if (!make_node_folders(root_, {}, error))
        throw std::runtime_error(error);
    for (const auto &kv : node_environment(root_, HIVO_LIB_DIR)) {
        // Split at the first '=', so a value may itself contain one.
        size_t eq = kv.find('=');
        env_[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
}

Node::~Node()
{
    // Has to come before the removal, or a process still running could write into the folder while
    // it is being deleted. A non-empty HIVO_KEEP_NODES leaves the folder in place for inspection.
    stop_all();
    const char *keep = std::getenv("HIVO_KEEP_NODES");
    if (keep == nullptr || *keep == '\0') {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

std::string Node::path(std::string_view abs) const { return root_ + std::string(abs); }

void Node::set_env(const std::string &name, const std::string &value) { env_[name] = value; }
void Node::unset_env(const std::string &name) { env_.erase(name); }

void Node::preload(const std::string &library)
{
    // The assignment below sets the whole value, so libnodelog.so is named again in front of the
    // added library.
    auto [name, value] = preload_variable(lib("libnodelog.so") + ":" + library);
    env_[name] = value;
}

std::vector<std::string> Node::environment() const
{
    std::vector<std::string> env;
    for (const auto &[k, v] : env_)
        env.push_back(k + "=" + v);
    return env;
}

void Node::install_tool(const std::string &name, const std::string &target)
{
    install("/bin/" + name, target.empty() ? bin(name) : target);
}

void Node::install(std::string_view abs, const std::string &target)
{
    std::string link = path(abs);
    fs::create_directories(fs::path(link).parent_path());
    std::error_code ec;
    // create_symlink fails on an existing name. remove() takes away the link itself, not its
    // target, and a missing one is no error.
    fs::remove(link, ec);
    fs::create_symlink(target, link);
}

void Node::write_file(std::string_view abs, std::string_view content, unsigned mode) const
{
    std::string p = path(abs);
    fs::create_directories(fs::path(p).parent_path());
    {
        // The block closes the stream before the chmod, so the content is on file when the
        // function returns and a script can be run at once. The chmod sets the mode exactly, where
        // a newly created file is subject to the umask.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    chmod(p.c_str(), mode);
}

std::string Node::read_file(std::string_view abs) const { return ::read_file(path(abs)); }

pid_t Node::pid_file(std::string_view abs) const { return read_pid_file(path(abs)); }

bool Node::exists(std::string_view abs) const
{
    struct stat st;
    // lstat does not follow links, so a symlink counts as existing even when its target does not.
    return lstat(path(abs).c_str(), &st) == 0;
}

void Node::remove(std::string_view abs) const
{
    std::error_code ec;
    fs::remove_all(path(abs), ec);
}

spawn_options Node::spawn_setup(const std::vector<std::string> &argv) const
{
    spawn_options o;
    o.argv = argv;
    o.env = environment();
    o.own_env = true;
    o.own_group = true;
    return o;
}

pid_t Node::start(const std::vector<std::string> &argv)
{
    spawn_options o = spawn_setup(argv);
    o.in = child_stream::nothing();
    // Named after the program: /usr/sbin/hyd writes to /var/log/hyd.out, and a second start of the
    // same program uses the same file.
    o.out = child_stream::file(path("/var/log/" + fs::path(argv.at(0)).filename().string() + ".out"));
    o.err = child_stream::same_as_output();
    child_process child = spawn(o);
    if (!child)
        throw std::runtime_error("cannot start " + argv.at(0) + ": " + std::strerror(child.error()));
    pid_t pid = child.release();  // reaped by wait() or stop_all()
    started_.push_back(pid);
    return pid;
}

Result Node::run(const std::vector<std::string> &argv, const std::string &input, int timeout_ms)
{
    spawn_options o = spawn_setup(argv);
    o.in = child_stream::piped();
    o.out = child_stream::piped();
    o.err = child_stream::piped();
    run_limits limits;
    limits.input = input;
    // Scaled by hand, since this limit does not pass through wait_until().
    limits.timeout_ms = scaled_ms(timeout_ms);
    run_result r = run_program(o, limits);
    Result result;
    result.out = std::move(r.out);
    result.err = std::move(r.err);
    // Unlike start(), a program that cannot be run is reported and not thrown: status 127, as a
    // shell gives for an unknown command, with the reason in err.
    if (!r.started) {
        result.status = 127;
        result.err = "cannot run " + argv.at(0) + ": " + std::strerror(r.error) + "\n";
        return result;
    }
    result.status = r.status;
    return result;
}

int Node::wait(pid_t pid, int timeout_ms)
{
    int status = 0;
    bool done = wait_until(
        [&] {
            pid_t r = waitpid(pid, &status, WNOHANG);
            // ECHILD means there is no such child left to wait for, so polling on would change
            // nothing.
            return r == pid || (r < 0 && errno == ECHILD);
        },
        timeout_ms);
    if (!done) {
        // SIGKILL cannot be caught, so the blocking waitpid that follows ends soon. The pid stays
        // in started_, but stop_all() gets an error for it instead of 0 and sends it no signal.
        signal_process(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return status_code(status);
}

bool Node::alive(pid_t pid) { return process_alive(pid); }

bool Node::wait_for_path(std::string_view abs, int timeout_ms) const
{
    return wait_until([&] { return exists(abs); }, timeout_ms);
}

std::vector<std::string> Node::log() const
{
    std::vector<std::string> records;
    for (auto &line : log_stamped()) {
        // "Mmm dd hh:mm:ss.mmm <PRIORITY> ...": the record starts at its priority.
        size_t record = line.empty() || line[0] == '<' ? 0 : line.find(" <");
        // In "Jan  3 10:00:00.000 <14> a[1]: older" the search finds the blank before '<', and the
        // + 1 skips it, leaving "<14> a[1]: older". A line without a priority is kept whole.
        records.push_back(record == std::string::npos ? line : line.substr(record == 0 ? 0 : record + 1));
    }
    return records;
}

std::vector<std::string> Node::log_stamped() const
{
    // The rotated copy first, then the log: read again when a rotation came between the two.
    for (;;) {
        std::string older = read_file("/var/log/messages.0");
        std::string current = read_file("/var/log/messages");
        // Say messages.0 holds A and the log holds B. If B is rotated after the first read, the
        // second finds an emptied log and B would be lost; this third read returns B instead of A,
        // and the loop starts over.
        if (read_file("/var/log/messages.0") == older)
            return split_lines(older + current);
    }
}

std::vector<std::string> Node::log_matching(std::string_view text) const
{
    std::vector<std::string> hits;
    for (auto &line : log())
        if (line.find(text) != std::string::npos)
            hits.push_back(line);
    return hits;
}

std::vector<std::string> Node::log_lines(const std::string &pattern) const
{
    // Matched against the whole record without its time stamp, so a pattern has to begin at the
    // priority; log_matching() is the one for a mere part.
    std::regex re(pattern);
    std::vector<std::string> hits;
    for (auto &line : log())
        if (std::regex_match(line, re))
            hits.push_back(line);
    return hits;
}

bool Node::wait_for_log(std::string_view text, int timeout_ms) const
{
    return wait_until([&] { return !log_matching(text).empty(); }, timeout_ms);
}

std::vector<Json::Value> Node::journal() const
{
    std::vector<Json::Value> calls;
    Json::CharReaderBuilder builder;
    for (const auto &line : split_lines(read_file("/var/log/calls.jsonl"))) {
        Json::Value v;
        std::string errs;
        std::istringstream in(line);
        // A line that does not parse throws, so that a test cannot pass because a call was
        // silently dropped.
        if (Json::parseFromStream(builder, in, &v, &errs))
            calls.push_back(v);
        else
            throw std::runtime_error("bad journal line: " + line);
    }
    return calls;
}

std::vector<std::vector<std::string>> Node::calls(const std::string &program) const
{
    return calls_since(0, program);
}

bool Node::wait_calls(size_t mark, const std::string &program, size_t count, int timeout_ms) const
{
    // True for count or more calls; the journal is read again on each round.
    return wait_until([&] { return calls_since(mark, program).size() >= count; }, timeout_ms);
}

std::vector<std::vector<std::string>> Node::calls_since(size_t mark, const std::string &program) const
{
    std::vector<std::vector<std::string>> out;
    auto all = journal();
    // The mark counts records of all programs, so it is applied before the filter. A mark past the
    // end leaves the loop without a pass and the result empty.
    for (size_t i = mark; i < all.size(); ++i) {
        std::vector<std::string> argv;
        for (const auto &a : all[i]["argv"])
            argv.push_back(a.asString());
        if (argv.empty())
            continue;
        // "uci" matches both "uci" and "/usr/bin/uci"; the result keeps argv[0] as it was
        // recorded.
        if (program.empty() || fs::path(argv[0]).filename() == program)
            out.push_back(argv);
    }
    return out;
}

std::vector<pid_t> Node::processes() const
{
    std::vector<pid_t> pids;
    for (const auto &p : processes_of_root(root_))
        if (p.pid != getpid())
            pids.push_back(p.pid);
    return pids;
}

void Node::stop_all()
{
    // Programs started here are ended by pid too: some (redis-server) write over their
    // environment, so their NODE_ROOT can no longer be read. An unreaped child's pid cannot
    // have been reused.
    for (pid_t pid : started_)
        if (waitpid(pid, nullptr, WNOHANG) == 0)
            signal_process(pid, SIGKILL);
    // Repeated because a process can fork between the listing and the kill; its child is then
    // found on the next round.
    wait_until(
        [&] {
            auto pids = processes();
            for (pid_t pid : pids)
                signal_process(pid, SIGKILL);
            for (pid_t pid : started_)
                waitpid(pid, nullptr, WNOHANG);
            // pids was listed before the kills, so success takes a further round that finds
            // nothing.
            return pids.empty();
        },
        10000);
    for (pid_t pid : started_)
        waitpid(pid, nullptr, WNOHANG);
    // Once reaped, these pids can be given to other processes, so a later stop_all(), such as the
    // destructor's, must not see them.
    started_.clear();
}

}  // namespace ts
