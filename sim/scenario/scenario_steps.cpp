/*
 * Carries out one action of a scenario and records how it went. run_action picks a branch by the
 * step's kind: most build command words from the JSON fields and call a meshsim command function
 * inside this process, while reboot, send and wait work on the node or the marks directly. Since
 * the commands print to this process's own streams, output_capture turns the stream to a file in
 * the mesh folder for the length of the call, and the text is then printed again for the log and
 * quoted in a failure. Results go back through step_outcome, whose `expected` and `seen` matter
 * when `ok` is false.
 */
#include "scenario_steps.h"

#include "commands.h"
#include "files.h"
#include "lifecycle.h"
#include "scenario_failure.h"
#include "node_env.h"
#include "watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <regex>

namespace {

// Standard output (or error) goes to a file from construction to finish() (or destruction).
class output_capture {
public:
    output_capture(int fd, const std::string &path) : target_(fd), path_(path)
    {
        // Text still in the stdio buffer was printed before the capture, so it has to go out to
        // the old target first.
        flush();
        // The spare descriptor is the way back to the old target; close-on-exec keeps it from
        // programs started meanwhile. The copy that dup2 makes has no such flag, so those programs
        // do write into the file.
        saved_ = fcntl(target_, F_DUPFD_CLOEXEC, 0);
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved_ >= 0 && file >= 0)
            dup2(file, target_);
        // The target descriptor keeps the file open by itself from here on.
        if (file >= 0)
            close(file);
    }
    ~output_capture() { restore(); }
    output_capture(const output_capture &) = delete;
    output_capture &operator=(const output_capture &) = delete;

    std::string finish()
    {
        // Restoring comes before reading, because it flushes the last buffered text into the file.
        // The destructor then finds nothing left to do.
        restore();
        std::string text = read_file(path_);
        unlink(path_.c_str());
        return text;
    }

private:
    void flush() const { std::fflush(target_ == STDERR_FILENO ? stderr : stdout); }
    void restore()
    {
        if (saved_ < 0)
            return;
        // Flushed while the target is still the file; after the dup2 the rest of the captured text
        // would end up in the old stream.
        flush();
        dup2(saved_, target_);
        close(saved_);
        // Marks the capture as over, so that a second call returns at once and does not close a
        // descriptor number that may be in use again.
        saved_ = -1;
    }

    int target_;
    std::string path_;
    int saved_ = -1;
};

// Rounds up, so a time limit never gets shorter: 2.1 becomes "3" and 0.5 becomes "1", not "0".
std::string whole(const Json::Value &v)
{
    return std::to_string(static_cast<long>(std::ceil(v.asDouble())));
}

words with_dir(const scenario_context &ctx, words w)
{
    // In front of the other words, because anything after a "--" in `w` belongs to the command run
    // on the node.
    w.insert(w.begin(), {"--dir", ctx.mesh.dir});
    return w;
}

// The optional fields that map one to one onto a command's options.
void add_options(const Json::Value &fields, words &w, std::initializer_list<const char *> names)
{
    // An absent field adds nothing, which leaves the default to the command. {"timeout": 2.5} adds
    // "--timeout" and "3"; a string goes in unchanged.
    for (const char *name : names) {
        if (!fields.isMember(name))
            continue;
        const Json::Value &v = fields[name];
        w.push_back(std::string("--") + name);
        w.push_back(v.isString() ? v.asString() : whole(v));
    }
}

// Runs a meshsim command of a step. Its standard error is caught, passed on to the step log and,
// when it fails, quoted in the failure: the step log may not be kept.
template <class Run>
bool command_done(const scenario_context &ctx, Run run, const std::string &what, step_outcome &out)
{
    int status;
    std::string messages;
    {
        // finish() has to follow run(), as it reads what run() wrote. Should run() throw, the
        // destructor still puts standard error back.
        output_capture capture(STDERR_FILENO, ctx.mesh.dir + "/step.err");
        status = run();
        messages = capture.finish();
    }
    // Standard error is the real one again here. The messages are passed on after a success too,
    // so warnings reach the log.
    std::fputs(messages.c_str(), stderr);
    std::fflush(stderr);
    if (status == 0)
        return true;
    out.ok = false;
    out.expected = what + " to succeed";
    out.seen = command_failure(status, messages);
    return false;
}

std::string share_text(const Json::Value &v)
{
    if (v.isString())
        return v.asString();
    char text[32];
    // %g drops trailing zeros: 0.25 gives "0.25" and 20.0 gives "20".
    std::snprintf(text, sizeof text, "%g", v.asDouble());
    return text;
}

// A reboot: every process of the node ends, then what the node starts at boot starts again.
bool reboot(scenario_context &ctx, const mesh_node &node, double timeout, step_outcome &out)
{
    // Stays in scope to the end of the function, so the hold spans the stop, the start and the
    // wait for the reactor.
    node_hold hold(ctx.mesh, node);
    // Taken before the stop: the wait at the end needs the old pid to tell a new reactor from the
    // one that was running.
    pid_t old_reactor = reactor_pid(node);
    auto before = processes_of(scan_processes(), node);
    // Noted while the processes still run, since only the optional services found here are started
    // again.
    bool reporter = before.has("node_reporter"), info = before.has("wifi_infod");
    // Scans afresh on each call, so the SIGKILL round reaches what runs at that time. A pid of 0
    // or below would make kill() address whole process groups, and this process must not signal
    // itself.
    auto stop_all = [&](int sig) {
        for (const auto &p : processes_of(scan_processes(), node).all)
            if (p.pid > 0 && p.pid != getpid())
                kill(p.pid, sig);
    };
    stop_all(SIGTERM);
    auto gone = [&] { return processes_of(scan_processes(), node).all.empty(); };
    // SIGTERM gets 10 s to work; what is left after that gets SIGKILL and up to 5 s more.
    if (!wait_for(gone, 10)) {
        stop_all(SIGKILL);
        wait_for(gone, 5);
    }
    std::string error;
    // The chain stops at the first start that fails, so `error` is the text of that one.
    bool started = start_mesh_programs(ctx.mesh, node, error) && (!reporter || start_reporter(ctx.mesh, node, error)) &&
                   (!info || start_info_service(ctx.mesh, error));
    if (!started) {
        out.ok = false;
        out.expected = node.plan.name + " to start again after the reboot";
        out.seen = error;
        out.nodes = {node.plan.name};
        return false;
    }
    // Zero stands for no reactor yet, and the old pid does not count as being back.
    bool back = wait_for([&] { pid_t r = reactor_pid(node); return r != 0 && r != old_reactor; }, timeout);
    if (!back) {
        out.ok = false;
        out.expected = node.plan.name + "'s reactor connected again within " + whole(Json::Value(timeout)) + " s";
        out.seen = "no new reactor";
        out.nodes = {node.plan.name};
    }
    return back;
}

// Builds a hivo_send command line, runs it on the sender and judges the result with exec_matches,
// as an exec step does. `from` has to name a node of the scenario.
bool send(scenario_context &ctx, const scenario_step &step, step_outcome &out)
{
    const Json::Value &f = step.fields;
    const mesh_node *from = ctx.node(f["from"].asString());
    unsigned ftype = 0, atype = 0;
    kind_by_name(f["kind"].asString(), ftype, atype);
    std::vector<std::string> argv = {"hivo_send", "-f", std::to_string(ftype), "-a", std::to_string(atype)};
    // "satellites": every satellite the sender's store holds in status 3 (-b).
    const mesh_node *to = ctx.node(f["to"].asString());
    if (to == nullptr)
        argv.push_back("-b");
    else
        argv.insert(argv.end(), {"-m", to->plan.mesh_mac});
    if (f.isMember("text"))
        argv.insert(argv.end(), {"-c", f["text"].asString()});
    if (f.isMember("offer"))
        argv.insert(argv.end(), {"-i", whole(f["offer"])});
    if (f.get("status_only", false).asBool())
        argv.push_back("-s");
    // Also sets the limit for the whole run, 10 s above it: the default 3 gives 13000 ms. The
    // program itself is told the timeout only for type 1 with subtype 0.
    long timeout = f.isMember("timeout") ? std::stol(whole(f["timeout"])) : 3;
    if (ftype == 1 && atype == 0)
        argv.insert(argv.end(), {"-t", std::to_string(timeout)});
    std::printf("%s: %s\n", from->plan.name.c_str(), shown_command(argv).c_str());
    run_result r = run_on_node(ctx.mesh, *from, argv, static_cast<int>(timeout + 10) * 1000, false);
    std::printf("%s", r.out.c_str());
    std::printf("exit status %d\n", r.status);
    std::fflush(stdout);
    out.said = "exit status " + std::to_string(r.status);
    // A step that states neither field passes whatever the exit status is; the status is still
    // shown through `said`.
    if (!f.isMember("output") && !f.isMember("status"))
        return true;
    std::string why;
    // A negative status is compared and reported as 255.
    if (exec_matches(f, r.out, r.status < 0 ? 255 : r.status, out.expected, why))
        return true;
    // Both ends are listed where the receiver is a single node, since either log may hold the
    // reason.
    out.ok = false;
    out.seen = why;
    out.nodes = {from->plan.name};
    if (to != nullptr)
        out.nodes.push_back(to->plan.name);
    return false;
}

}  // namespace

// Searches `extra` first, so a node there wins over one of the same name in the mesh. A pointer
// into `extra` holds only until that vector changes.
const mesh_node *scenario_context::node(const std::string &name) const
{
    for (const auto &n : extra)
        if (n.plan.name == name)
            return &n;
    return mesh.find(name);
}

run_marks scenario_context::mark_now() const
{
    run_marks m;
    // A file that does not exist counts as 0 bytes, so if it appears later all of it is new.
    auto size_of = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    };
    auto mark = [&](const mesh_node &n) {
        m.log_bytes[n.plan.name] = size_of(node_file(n, "/var/log/messages"));
        m.journal_calls[n.plan.name] = node_journal(n).size();
    };
    for (const auto &n : mesh.nodes)
        mark(n);
    for (const auto &n : extra)
        mark(n);
    m.trace_bytes = size_of(mesh.trace_file());
    return m;
}

// Runs cmd_exec with standard output caught, so `output` is what the command function printed and
// `status` what it returned. The "--" keeps options inside `command` from being read as options of
// exec, and `command` is passed as one word.
void run_exec(const scenario_context &ctx, const std::string &node, const std::string &command, long timeout,
              std::string &output, int &status)
{
    output_capture capture(STDOUT_FILENO, ctx.mesh.dir + "/exec.out");
    status = cmd_exec(with_dir(ctx, {node, "--timeout", std::to_string(timeout), "--", command}));
    output = capture.finish();
}

bool exec_matches(const Json::Value &fields, const std::string &output, int status, std::string &expected,
                  std::string &why)
{
    std::string text = output;
    // Trailing newlines are cut so that a pattern ending in "$" meets the last line's text: "ok\n"
    // is matched as "ok".
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const Json::Value &want = fields.get("status", 0);
    // Any string counts as "any" here; only a number is compared.
    bool any = want.isString();
    // `expected` and `why` are filled in on a match too, so the return value alone tells the
    // result.
    expected = any ? "any exit status" : "exit status " + whole(want);
    if (fields.isMember("output"))
        expected += " and output matching /" + fields["output"].asString() + "/";
    // The order matters: asInt() throws on a string that is no number, and `any` keeps it from
    // being called on one.
    bool status_ok = any || status == want.asInt();
    // The pattern may match anywhere in the text unless it has its own "^" and "$". A malformed
    // one throws std::regex_error.
    bool output_ok = !fields.isMember("output") || std::regex_search(text, std::regex(fields["output"].asString()));
    why = "exit status " + std::to_string(status) + ", output \"" + text + "\"";
    return status_ok && output_ok;
}

bool run_action(scenario_context &ctx, const scenario_step &step, step_outcome &out)
{
    const Json::Value &f = step.fields;
    const std::string &k = step.kind;
    std::string node = f.get("node", "").asString();
    // Set before the action runs, so that a failure in a later branch already names the node.
    if (!node.empty())
        out.nodes = {node};
    if (k == "join") {
        // The default is written out here, while the kinds that use add_options pass a timeout
        // only if the step has one.
        words w = {"--timeout", f.isMember("timeout") ? whole(f["timeout"]) : "60"};
        return command_done(ctx, [&] { return cmd_join(with_dir(ctx, w)); }, "meshsim join", out);
    }
    if (k == "exec") {
        std::string output;
        int status = 0;
        long timeout = f.isMember("timeout") ? std::stol(whole(f["timeout"])) : 10;
        run_exec(ctx, node, f["command"].asString(), timeout, output, status);
        // The capture kept the output from the log, so it is printed now, before it is judged.
        std::fputs(output.c_str(), stdout);
        std::string why;
        out.said = "exit status " + std::to_string(status);
        if (exec_matches(f, output, status, out.expected, why))
            return true;
        out.ok = false;
        out.seen = why;
        return false;
    }
    if (k == "push-settings") {
        words w;
        add_options(f, w, {"ssid", "key", "channel-5g", "channel-24g", "timeout"});
        return command_done(ctx, [&] { return cmd_push_settings(with_dir(ctx, w)); }, "meshsim push-settings", out);
    }
    if (k == "upgrade") {
        words w = {node};
        add_options(f, w, {"timeout"});
        return command_done(ctx, [&] { return cmd_upgrade(with_dir(ctx, w)); }, "meshsim upgrade " + node, out);
    }
    if (k == "rename") {
        words w = {node, f["name"].asString()};
        add_options(f, w, {"timeout"});
        return command_done(ctx, [&] { return cmd_rename(with_dir(ctx, w)); }, "meshsim rename " + node, out);
    }
    if (k == "kill") {
        words w = {node, f["daemon"].asString()};
        add_options(f, w, {"signal", "timeout"});
        // Waiting is the default; only "wait": false adds the option.
        if (!f.get("wait", true).asBool())
            w.push_back("--no-wait");
        return command_done(ctx, [&] { return cmd_kill(with_dir(ctx, w)); }, "meshsim kill " + node + " " + f["daemon"].asString(), out);
    }
    if (k == "loss")
        return command_done(ctx, [&] { return cmd_loss(with_dir(ctx, {share_text(f["share"])})); }, "meshsim loss", out);
    if (k == "wait") {
        // A pause lets what was under way end: "new" in the steps after it counts from its end.
        sleep_ms(static_cast<int>(f["seconds"].asDouble() * 1000));
        // Moves the beginning to the end of the pause, so what happened during the pause is not
        // new to a following "expect".
        ctx.began = ctx.mark_now();
        return true;
    }
    if (k == "reboot")
        return reboot(ctx, *ctx.node(node), f.get("timeout", 60).asDouble(), out);
    if (k == "send")
        return send(ctx, step, out);
    // A kind that no branch took fails the step, so a misspelled action cannot pass unnoticed.
    out.ok = false;
    out.expected = "a known action";
    out.seen = k;
    return false;
}
