// Test support: a temporary node root with the environment of a simulated node, programs
// started in it, and what they leave behind (system log, call journal, files).
//
// Every process whose NODE_ROOT is the node's root is stopped when the Node goes away, also
// daemons that detached themselves, so a test leaves nothing running.
#pragma once

#include "child_process.h"

#include <json/json.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ts {

// Paths of the build tree: build/bin/NAME, build/lib/NAME, the source tree's top folder.
std::string bin(const std::string &name);
std::string lib(const std::string &name);
std::string source(const std::string &relative);

// A new empty folder under $TMPDIR (or /tmp), "hivo-test-NAME-XXXXXX", so that scripts/test
// sweeps whatever a crashed test leaves behind. Throws when it cannot be made.
std::string make_temp_folder(const std::string &name);

// Such a folder, removed with all it holds when this goes away.
struct temp_folder {
    explicit temp_folder(const std::string &name = "folder") : path(make_temp_folder(name)) {}
    ~temp_folder();
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;
    const std::string path;
};

// The lines of the file at `path` without their line ends; none when it cannot be read.
std::vector<std::string> read_lines(const std::string &path);

// How a program ended: `status` is the exit code, 128 + the signal number when a signal ended
// it, -1 when it was still running at the time-out (it is killed then).
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Sends `sig` to `pid`. A pid of 0 or below would reach a process group or every process: it
// is refused, the test fails, nothing is sent. Result: whether the signal was sent.
bool signal_process(pid_t pid, int sig);

// A pid file's text: one decimal number above 0, blanks around it allowed; 0 for anything else.
pid_t parse_pid(std::string_view text);
// The pid in the file at `path` (a host path), 0 when it holds none or cannot be read.
pid_t read_pid_file(const std::string &path);

// How long a wait for an event lasts by default.
constexpr int default_wait_ms() { return 15000; }

// A wait's time as the test gives it, natively; four times that under an emulator, where every
// program start costs much more. Every wait below is scaled so.
int scaled_ms(int ms);

// Polls `cond` every 10 ms until it holds or `timeout_ms` (scaled) has passed.
bool wait_until(const std::function<bool()> &cond, int timeout_ms = default_wait_ms());

class Node {
public:
    // A new node root under $TMPDIR (or /tmp), "hivo-test-NAME-XXXXXX", with the usual
    // folders (bin, etc/config, etc/init.d, etc/system/database, tmp, usr/bin, usr/sbin, sbin,
    // var/run, var/log). Its programs run with NODE_ROOT, PATH starting with ROOT/bin, and the
    // system-log capture preloaded.
    explicit Node(const std::string &name = "node");
    ~Node();
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    const std::string &root() const { return root_; }
    // `abs` (an absolute node path) on the host: ROOT + abs.
    std::string path(std::string_view abs) const;

    // Environment of the programs this node starts from now on.
    void set_env(const std::string &name, const std::string &value);
    void unset_env(const std::string &name);
    // Preloads `library` into the node's programs after the system-log capture (under an
    // emulator, into the target programs only).
    void preload(const std::string &library);
    std::vector<std::string> environment() const;

    // Puts build/bin/NAME on the node's PATH (ROOT/bin/NAME), or `target` under that name.
    void install_tool(const std::string &name, const std::string &target = "");
    // Makes `target` (a host path) appear at the node path `abs`.
    void install(std::string_view abs, const std::string &target);

    void write_file(std::string_view abs, std::string_view content, unsigned mode = 0644) const;
    std::string read_file(std::string_view abs) const;
    bool exists(std::string_view abs) const;
    // The pid in the pid file at the node path `abs`, 0 when there is none (see parse_pid).
    pid_t pid_file(std::string_view abs) const;
    void remove(std::string_view abs) const;

    // Starts a program in the background; its standard output and error are appended to
    // ROOT/var/log/NAME.out (NAME: last part of argv[0]). A program without a slash is looked
    // up on the node's PATH.
    pid_t start(const std::vector<std::string> &argv);
    // Runs a program to its end with `input` on its standard input; the time-out is scaled
    // as every wait is (scaled_ms).
    Result run(const std::vector<std::string> &argv, const std::string &input = "",
               int timeout_ms = 30000);
    // Waits for a program started with start(); the status as in Result, -1 on time-out.
    int wait(pid_t pid, int timeout_ms = default_wait_ms());
    // True while `pid` lives and is no zombie.
    static bool alive(pid_t pid);

    bool wait_for_path(std::string_view abs, int timeout_ms = default_wait_ms()) const;

    // ROOT/var/log/messages (after its rotated copy messages.0), one record a line, without
    // the time stamp in front of it.
    std::vector<std::string> log() const;
    // The lines as they are, time stamps included.
    std::vector<std::string> log_stamped() const;
    // Records containing `text`.
    std::vector<std::string> log_matching(std::string_view text) const;
    // Records that match the regular expression `pattern` as a whole.
    std::vector<std::string> log_lines(const std::string &pattern) const;
    bool wait_for_log(std::string_view text, int timeout_ms = default_wait_ms()) const;

    // ROOT/var/log/calls.jsonl, one object a call.
    std::vector<Json::Value> journal() const;
    // The argument vectors of the journaled calls whose program (argv[0], last part) is `program`
    // (every call when empty).
    std::vector<std::vector<std::string>> calls(const std::string &program = "") const;
    // A mark in the journal (the number of calls so far), the calls made since it (of `program`
    // only, when given), and a wait until `count` of them have been made.
    size_t journal_mark() const { return journal().size(); }
    std::vector<std::vector<std::string>> calls_since(size_t mark,
                                                      const std::string &program = "") const;
    bool wait_calls(size_t mark, const std::string &program, size_t count,
                    int timeout_ms = default_wait_ms()) const;

    // Processes running with this node's NODE_ROOT.
    std::vector<pid_t> processes() const;
    // Kills every process of the node and reaps the ones this Node started.
    void stop_all();

private:
    spawn_options spawn_setup(const std::vector<std::string> &argv) const;
    std::string root_;
    std::map<std::string, std::string> env_;
    std::vector<pid_t> started_;
};

}  // namespace ts
