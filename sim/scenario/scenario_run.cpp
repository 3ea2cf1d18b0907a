/*
 * Runs one scenario: starts its mesh, hands each step to run_action or check_expectation with one
 * shared scenario_context, and stops at the first step that fails. Meanwhile descriptors 1 and 2
 * point at the log file, so printed text lands there, and step_log also copies its own lines to
 * the progress descriptor. The mesh is then taken down, unless the run did not pass and the
 * options say to keep it. The log is read back into the result last, once output_to_log has put
 * the descriptors back.
 */
#include "scenario_run.h"

#include "commands.h"
#include "files.h"
#include "layout.h"
#include "node_env.h"
#include "scenario_expect.h"
#include "scenario_failure.h"
#include "scenario_steps.h"
#include "scenario_stranger.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Written from a signal handler and read between steps, hence volatile sig_atomic_t. Nothing here
// sets it back to 0, so a later run in the same process brings its mesh up and then stops before
// its first step.
volatile std::sig_atomic_t stop_requested = 0;

constexpr size_t LOG_TAIL_LINES = 12;
constexpr size_t LOG_LOOK_BACK_LINES = 200;

std::string seconds_text(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

class step_log {
public:
    explicit step_log(const scenario_run_options &o) : o_(o) {}

    // A line (or a few) for the step log and the progress output.
    void line(const std::string &text) const
    {
        // Standard output is the log file during a run. The flush puts this line in the file ahead
        // of whatever a child process writes next.
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        if (o_.progress_fd < 0)
            return;
        // Line by line, each with the prefix in one write: the lines of scenarios that run side
        // by side mix only as whole lines.
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);) {
            std::string out = o_.prefix + l + "\n";
            ssize_t ignored = write(o_.progress_fd, out.data(), out.size());
            (void)ignored;
        }
    }

private:
    const scenario_run_options &o_;
};

// The last lines of a node's log (at most `lines`).
std::vector<std::string> last_lines(const std::string &path, size_t lines)
{
    // Reads the whole file but holds at most one line more than `lines` at a time. A file that
    // cannot be opened gives an empty list.
    std::ifstream in(path);
    std::deque<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        kept.push_back(line);
        if (kept.size() > lines)
            kept.pop_front();
    }
    return {kept.begin(), kept.end()};
}

// The lines of the logs of the nodes that matter for a failed step: of each node's latest
// lines, the errors and the reactor's and relay's lines first, routine report sends last.
std::string log_tails(const scenario_context &ctx, const std::vector<std::string> &names)
{
    std::string out;
    for (const auto &name : names) {
        const mesh_node *n = ctx.node(name);
        if (n == nullptr)
            continue;
        std::string path = node_file(*n, "/var/log/messages");
        size_t left_out = 0;
        auto shown = log_excerpt(last_lines(path, LOG_LOOK_BACK_LINES), LOG_TAIL_LINES, left_out);
        out += "    last lines of " + name + "'s log (" + path + "), errors and the reactor's and relay's lines first:\n";
        for (const auto &l : shown)
            out += "      " + l + "\n";
        if (shown.empty())
            out += "      (empty)\n";
        else if (left_out > 0)
            out += "      (and " + std::to_string(left_out) + " more of its latest lines)\n";
    }
    return out;
}

bool set_firmware(const mesh_state &mesh, const mesh_node &node, const std::string &version, std::string &error)
{
    if (!set_node_board_fact(node, "VERSION", version)) {
        error = "cannot write the board facts of " + node.plan.name;
        return false;
    }
    // The central node's image is the firmware it runs.
    return !node.plan.central || build_firmware_image(mesh, version, error);
}

// up with the scenario's mesh settings, then the firmware versions and the stranger.
bool start_mesh(const scenario &sc, const scenario_run_options &o, scenario_context &ctx, std::string &error)
{
    words up = {"--dir", o.mesh_dir, "--satellites", std::to_string(sc.mesh.satellites)};
    // The first entry names std::pair so that the list's element type can be deduced from it; the
    // bare braces after it take that type.
    for (auto [option, value] : {std::pair{"--ssid", sc.mesh.ssid}, {"--key", sc.mesh.key},
                                 {"--country", sc.mesh.country}, {"--hostname", sc.mesh.hostname}})
        if (!value.empty())
            up.insert(up.end(), {option, value});
    if (!sc.mesh.arch.empty()) {
        std::string arch;
        for (const auto &[name, processor] : sc.mesh.arch)
            arch += (arch.empty() ? "" : ",") + name + "=" + processor;
        up.insert(up.end(), {"--arch", arch});
    }
    if (cmd_up(up) != 0) {
        error = "meshsim up failed (its messages are in the step log)";
        return false;
    }
    // The mesh has to be up before its state is loaded, and the firmware and stranger steps below
    // both work on the loaded state.
    if (!ctx.mesh.load(o.mesh_dir, error))
        return false;
    for (const auto &[name, version] : sc.mesh.firmware)
        if (!set_firmware(ctx.mesh, *ctx.mesh.find(name), version, error))
            return false;
    if (sc.mesh.stranger.present) {
        mesh_node stranger;
        if (!start_stranger(ctx.mesh, sc.mesh.stranger, stranger, error))
            return false;
        ctx.extra.push_back(stranger);
    }
    return true;
}

// Standard output and error go to the step log from construction to destruction.
class output_to_log {
public:
    explicit output_to_log(const std::string &path)
    {
        // Text still buffered belongs to the old output; without the flush it would come out in
        // the log after the switch.
        std::fflush(stdout);
        std::fflush(stderr);
        // The saved copies are close-on-exec, so programs started during the run do not hold the
        // caller's output open. dup2 leaves that flag off on 1 and 2, so those programs inherit
        // the log.
        saved_out_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        saved_err_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        // Append mode keeps what the file already holds. If it cannot be opened, output stays
        // where it was.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
    }
    ~output_to_log()
    {
        // The flush has to come before dup2, or buffered text would go to the caller's output
        // instead of the log.
        std::fflush(stdout);
        std::fflush(stderr);
        if (saved_out_ >= 0) {
            dup2(saved_out_, STDOUT_FILENO);
            close(saved_out_);
        }
        if (saved_err_ >= 0) {
            dup2(saved_err_, STDERR_FILENO);
            close(saved_err_);
        }
    }
    // A copy would restore and close the same saved descriptors a second time.
    output_to_log(const output_to_log &) = delete;
    output_to_log &operator=(const output_to_log &) = delete;

private:
    int saved_out_ = -1, saved_err_ = -1;
};

}  // namespace

void request_scenario_stop() { stop_requested = 1; }

scenario_result run_scenario(const scenario &sc, const scenario_run_options &o)
{
    scenario_result res;
    res.file = sc.file;
    res.name = sc.name;
    res.outcome = "passed";
    double begin = now_seconds();
    {
        output_to_log to_log(o.log_path);
        step_log log(o);
        scenario_context ctx;
        log.line("scenario \"" + sc.name + "\" (" + sc.file + "): " + std::to_string(sc.steps.size()) +
                 " steps on a central node and " + std::to_string(sc.mesh.satellites) + " satellite(s)" +
                 (sc.mesh.stranger.present ? " and a stranger" : "") + ", mesh folder " + o.mesh_dir);
        std::string error;
        double t = now_seconds();
        if (!start_mesh(sc, o, ctx, error)) {
            res.outcome = "error";
            res.message = "the mesh did not start: " + error;
            res.details = res.message + "\n";
            log.line("ERROR the mesh did not start (" + seconds_text(now_seconds() - t) + "): " + error);
        } else {
            log.line("ok    mesh up (" + seconds_text(now_seconds() - t) + ")");
        }
        // The outcome guards the loop: a mesh that did not start runs no step, and a failed step
        // is the last one. Both cases still reach the shutdown code below. A scenario without
        // steps passes if its mesh starts and stops.
        for (size_t i = 0; res.outcome == "passed" && i < sc.steps.size(); ++i) {
            const scenario_step &step = sc.steps[i];
            std::string number = std::to_string(i + 1) + "/" + std::to_string(sc.steps.size());
            if (stop_requested) {
                res.outcome = "error";
                res.message = "stopped by a signal before step " + number;
                res.details = res.message + "\n";
                log.line("ERROR " + res.message);
                break;
            }
            // Goes to the log alone, as a heading above the step's output; the progress descriptor
            // gets its line when the step has ended.
            std::printf("--- step %s: %s\n", number.c_str(), step.title().c_str());
            std::fflush(stdout);
            t = now_seconds();
            step_outcome out;
            bool ok;
            if (step.verb == "do") {
                // Only actions move these two marks, so an expectation is checked with the span of
                // the latest action in ctx. An action that fails sets its end too.
                ctx.began = ctx.mark_now();
                ok = run_action(ctx, step, out);
                ctx.ended = ctx.mark_now();
            } else {
                ok = check_expectation(ctx, step, out);
            }
            std::string took = " (" + seconds_text(now_seconds() - t) + ")";
            if (ok) {
                log.line("ok    " + number + " " + step.title() + took + (out.said.empty() ? "" : ": " + out.said));
                continue;
            }
            res.outcome = "failed";
            res.message = "step " + number + " (" + step.title() + ") failed: expected " + out.expected +
                          "; seen: " + out.seen;
            res.details = step.where + ": step " + number + " failed: " + step.title() + "\n" +
                          "    expected: " + out.expected + "\n" + "    seen:     " + out.seen + "\n" +
                          (step.fields.isMember("note") ? "    note:     " + step.fields["note"].asString() + "\n" : "") +
                          log_tails(ctx, out.nodes);
            log.line("FAIL  " + number + " " + step.title() + took);
            // line() adds a newline of its own, so the last one is cut. The details end in a
            // newline here with or without log tails.
            log.line(res.details.substr(0, res.details.size() - 1));
        }
        // Taken before the shutdown, so the time covers starting the mesh and running the steps
        // but not the teardown.
        res.seconds = now_seconds() - begin;
        // Covers errors as well as failures: with keep set, a mesh that failed to start or whose
        // run was stopped by a signal is also left in place.
        if (res.outcome != "passed" && o.keep) {
            log.line("kept: the mesh runs on in " + o.mesh_dir + " (meshsim status --dir " + o.mesh_dir +
                     "; meshsim down --dir " + o.mesh_dir + " --clean ends it)");
        } else if (cmd_down({"--dir", o.mesh_dir, "-q", "--clean"}) != 0) {
            log.line("ERROR cannot stop the mesh in " + o.mesh_dir);
            // A failed shutdown turns a pass into an error, while an earlier failure keeps its own
            // message.
            if (res.outcome == "passed") {
                res.outcome = "error";
                res.message = "the mesh did not stop: processes of " + o.mesh_dir + " still run";
                res.details = res.message + "\n";
            }
        }
        log.line(res.outcome == "passed" ? "PASSED in " + seconds_text(res.seconds)
                                         : (res.outcome == "failed" ? "FAILED" : "ERROR") + std::string(" after ") +
                                               seconds_text(res.seconds));
    }
    // Read after the inner block closes, because the destructor of to_log flushes the last output
    // into the file.
    res.output = read_file(o.log_path);
    return res;
}
