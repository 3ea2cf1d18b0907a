// meshsim run: scenario files, each on a fresh mesh of its own, side by side.
#include "commands.h"
#include "meshsim_commands.h"
#include "scenario_file.h"
#include "scenario_junit.h"
#include "scenario_run.h"
#include "process.h"
#include "scenario_shard.h"
#include "files.h"
#include "stop_signals.h"

#include <json/json.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// Zero until a signal arrives, then its number; nothing sets it back. The handler does no more
// than this store, and the run loop acts on it: it starts no further scenario and passes one
// SIGTERM to each that is running.
volatile std::sig_atomic_t run_signal = 0;

void on_run_signal(int sig) { run_signal = sig; }
// Installed in the forked child, where the inherited on_run_signal would only set the child's own
// copy of run_signal, which the scenario does not look at.
void on_child_signal(int) { request_scenario_stop(); }

std::string stem_of(const std::string &path)
{
    // "tests/join.json" gives "join"; an empty path or one that ends in a slash has no stem and
    // gives "scenario".
    std::string stem = fs::path(path).stem().string();
    return stem.empty() ? "scenario" : stem;
}

// The mesh folder of the i-th scenario: RUN/NN-STEM, cut to fit the nodes' socket paths.
std::string mesh_folder(const std::string &run_dir, size_t i, const std::string &stem)
{
    // Counts from 1, so i = 0 gives "01-". The number keeps two files with the same stem apart,
    // even after the cut below.
    char number[24];
    std::snprintf(number, sizeof number, "%02zu-", i + 1);
    std::string dir = run_dir + "/" + number;
    // The sizes are unsigned, so a plain subtraction would wrap to a huge room when dir is already
    // too long. With room 0 the folder is named by its number alone.
    size_t room = MAX_MESH_DIR > dir.size() ? MAX_MESH_DIR - dir.size() : 0;
    std::string name;
    for (char c : stem.substr(0, room))
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return dir + name;
}

// Child's half of the hand-over to the parent. File, name and output are left out because the
// parent fills them in itself.
bool write_result(const std::string &path, const scenario_result &r)
{
    Json::Value v;
    v["outcome"] = r.outcome;
    v["message"] = r.message;
    v["details"] = r.details;
    v["seconds"] = r.seconds;
    std::ofstream out(path, std::ios::trunc);
    out << Json::writeString(Json::StreamWriterBuilder(), v);
    return static_cast<bool>(out.flush());
}

// Parent's half: false for a missing or malformed file or one without a textual outcome, which is
// how a child that died early shows up. r is assigned only after these checks.
bool read_result(const std::string &path, scenario_result &r)
{
    std::ifstream in(path);
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    if (!in || !Json::parseFromStream(b, in, &v, &errs) || !v["outcome"].isString())
        return false;
    r.outcome = v["outcome"].asString();
    r.message = v["message"].asString();
    r.details = v["details"].asString();
    r.seconds = v["seconds"].asDouble();
    return true;
}

struct job {
    scenario sc;
    std::string mesh_dir, log_path, result_path;
    scenario_result result;
    pid_t pid = 0;
};

// Runs one scenario in a child process of its own (its output to its step log, its result to
// a file); result: the child's pid, or -1.
pid_t start_job(const job &j, bool keep)
{
    // Text still buffered at the fork would exist in both processes and be printed twice, as the
    // child flushes its copy too.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::signal(SIGINT, on_child_signal);
    std::signal(SIGTERM, on_child_signal);
    scenario_run_options o;
    o.mesh_dir = j.mesh_dir;
    o.log_path = j.log_path;
    // A duplicate of the run's own standard output, so progress has a descriptor that does not
    // depend on descriptor 1; close-on-exec keeps it out of programs the scenario executes.
    o.progress_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    o.prefix = "[" + stem_of(j.sc.file) + "] ";
    o.keep = keep;
    scenario_result r = run_scenario(j.sc, o);
    bool written = write_result(j.result_path, r);
    std::fflush(stdout);
    // _exit skips the exit handlers and static destructors inherited from the parent; it skips the
    // stdio flush as well, hence the explicit one before it.
    _exit(written ? 0 : 1);
}

// UTC, without a zone suffix: 0 gives "1970-01-01T00:00:00".
std::string iso_time(std::time_t t)
{
    char text[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// The run folder: --dir, or a fresh one under $TMPDIR (else /tmp), short enough that the mesh
// folders in it still have room for a name.
bool run_folder(const command_args &a, std::string &dir, bool &made, std::string &error)
{
    // Tells the caller that the folder belongs to this run and may be deleted at its end; a folder
    // given with --dir is not.
    made = !a.has("--dir");
    if (made) {
        const char *tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : "/tmp";
        std::string chosen;
        // The first candidate that fits wins. The 12 spare characters hold "/01-" and 8 characters
        // of a stem; mkdtemp replaces the X's one for one, so the length checked here is the final
        // one.
        for (std::string candidate : {base + "/meshsim-run-XXXXXX", base + "/msr-XXXXXX", std::string("/tmp/meshsim-run-XXXXXX")})
            if (chosen.empty() && candidate.size() + 12 <= MAX_MESH_DIR)
                chosen = candidate;
        std::vector<char> tmpl(chosen.begin(), chosen.end());
        tmpl.push_back('\0');
        if (mkdtemp(tmpl.data()) == nullptr) {
            error = "cannot make a run folder " + chosen + ": " + std::strerror(errno);
            return false;
        }
        dir = tmpl.data();
        return true;
    }
    dir = mesh_dir_of(a);
    // The scenarios' meshes are laid out inside it: a running mesh's folder is refused as up
    // refuses it, before anything in it changes.
    error = own_mesh_refusal(dir);
    if (!error.empty())
        return false;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    // Five characters are the least a mesh folder needs: "/01-" and one character of the stem.
    if (dir.size() + 5 > MAX_MESH_DIR) {
        error = "the run folder " + dir + " is too long for the meshes in it (at most " +
                std::to_string(MAX_MESH_DIR - 5) + " characters)";
        return false;
    }
    return true;
}

}  // namespace

int run_scenarios_command(command_call &c)
{
    shard part;
    std::string error;
    if (c.args.has("--shard"))
        parse_shard(c.args.value("--shard"), part, error);  // the table has checked it
    // sysconf gives -1 when the count is unknown, which becomes 1. By default a third of the cores
    // is used: 8 cores run 2 scenarios at a time, 2 cores run 1.
    long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    long jobs = c.number("-j", c.number("--jobs", std::max(1L, cores / 3)));
    if (c.args.has("--junit") && c.args.value("--junit").empty())
        return c.usage("--junit takes a file name");

    std::vector<std::string> files = pick_shard(c.args.positional(), part);
    std::string suite = "meshsim scenarios";
    if (part.count > 1)
        suite += ", shard " + std::to_string(part.index) + "/" + std::to_string(part.count);
    std::printf("%s: %zu of %zu scenario file(s)\n", suite.c_str(), files.size(), c.args.positional().size());

    std::vector<job> all;
    std::vector<scenario_result> results;
    for (const auto &file : files) {
        job j;
        if (read_scenario(file, j.sc, error)) {
            all.push_back(j);
            continue;
        }
        // A file that cannot be read is an error of its own and runs nothing.
        std::fprintf(stderr, "meshsim run: %s\n", error.c_str());
        // Goes straight into results, so unreadable files are listed ahead of the scenarios that
        // were started, and each one makes the exit status 1.
        scenario_result r;
        r.file = file;
        r.name = stem_of(file);
        r.outcome = "error";
        r.message = error;
        r.details = error + "\n";
        results.push_back(r);
    }

    std::string run_dir;
    bool made = false;
    if (!all.empty() && !run_folder(c.args, run_dir, made, error))
        return fail(error);
    for (size_t i = 0; i < all.size(); ++i) {
        all[i].mesh_dir = mesh_folder(run_dir, i, stem_of(all[i].sc.file));
        all[i].log_path = all[i].mesh_dir + ".log";
        all[i].result_path = all[i].mesh_dir + ".result.json";
        // In a reused --dir folder, a result file from an earlier run would otherwise pass for
        // this run's if the child died before writing its own.
        std::remove(all[i].log_path.c_str());
        std::remove(all[i].result_path.c_str());
    }

    // A signal to the run reaches every scenario: each stops after its step and ends its mesh.
    stop_handlers before;
    install_stop_handler(on_run_signal, stop_wait::interrupted, broken_pipe::ends_program, &before);

    std::time_t started = std::time(nullptr);
    double begin = now_seconds();
    std::map<pid_t, size_t> running;
    size_t next = 0;
    bool forwarded = false;
    while (next < all.size() || !running.empty()) {
        // Tops the running set up to the job limit after each child that ends. A scenario whose
        // fork fails gets its error result at once and is not tried again.
        while (!run_signal && next < all.size() && static_cast<long>(running.size()) < jobs) {
            pid_t pid = start_job(all[next], c.args.flag("--keep"));
            if (pid < 0) {
                all[next].result = {all[next].sc.file, all[next].sc.name, "error", "cannot start a process", "", "", 0};
            } else {
                all[next].pid = pid;
                running[pid] = next;
            }
            ++next;
        }
        // Nothing to wait for: a signal came with no child running, or the last forks failed.
        if (running.empty())
            break;
        if (run_signal && !forwarded) {
            // Done once per run, however many signals follow. A pid of 0 or below would make kill
            // address a whole process group or more.
            for (const auto &[pid, index] : running)
                if (pid > 0)
                    kill(pid, SIGTERM);
            forwarded = true;
        }
        int status = 0;
        pid_t done = waitpid(-1, &status, 0);
        if (done < 0) {
            // A signal interrupted the wait; the next round starts nothing new and forwards the
            // stop.
            if (errno == EINTR)
                continue;
            break;
        }
        // waitpid(-1) reaps any child of this process, so a pid that is not a scenario's is passed
        // over.
        auto it = running.find(done);
        if (it == running.end())
            continue;
        job &j = all[it->second];
        running.erase(it);
        j.result.file = j.sc.file;
        j.result.name = j.sc.name;
        // The result file decides, not the exit status, which only serves the message when there
        // is no usable result.
        if (!read_result(j.result_path, j.result)) {
            j.result.outcome = "error";
            j.result.message = "the scenario's process ended without a result (exit status " +
                               std::to_string(status_code(status)) + ")";
            j.result.details = j.result.message + "\n";
            // Whatever of its mesh still runs ends here.
            if (!c.args.flag("--keep"))
                cmd_down({"--dir", j.mesh_dir, "-q"});
        }
        // Read into memory now, because the log may be deleted before the JUnit report is written.
        j.result.output = read_file(j.log_path);
    }
    restore_stop_handlers(before);
    // Scenarios from next on were never started; they are reported as errors so that the totals
    // still cover every file. After an undisturbed run next equals all.size() and nothing changes.
    for (size_t i = next; i < all.size(); ++i)
        all[i].result = {all[i].sc.file, all[i].sc.name, "error", "not run: the run was stopped by a signal", "", "", 0};

    size_t passed = 0, failed = 0, errors = 0;
    bool kept = false;
    for (auto &j : all)
        results.push_back(j.result);
    std::printf("\n");
    for (const auto &r : results) {
        // Each comparison adds 0 or 1. An outcome outside the three words enters no count, yet
        // prints as ERROR and still makes the run fail.
        passed += r.outcome == "passed";
        failed += r.outcome == "failed";
        errors += r.outcome == "error";
        std::printf("%-7s %s (%s, %.1f s)\n", r.outcome == "passed" ? "passed" : r.outcome == "failed" ? "FAILED" : "ERROR",
                    r.name.c_str(), r.file.c_str(), r.seconds);
        if (r.outcome != "passed")
            std::printf("        %s\n", r.message.c_str());
    }
    for (const auto &j : all) {
        // With --keep, only a scenario that did not pass and whose mesh folder exists is kept,
        // along with its log and result file. The files beside the other folders are removed, also
        // in a --dir folder.
        bool keep_this = c.args.flag("--keep") && j.result.outcome != "passed" && fs::exists(j.mesh_dir);
        kept = kept || keep_this;
        if (!keep_this) {
            std::remove(j.log_path.c_str());
            std::remove(j.result_path.c_str());
        }
    }
    // One kept scenario preserves the whole fresh folder. The error_code form keeps a failed
    // removal from throwing and costing the summary below.
    if (made && !kept) {
        std::error_code ec;
        fs::remove_all(run_dir, ec);
    }
    std::printf("%zu scenario(s): %zu passed, %zu failed, %zu error(s) in %.1f s\n", results.size(), passed, failed,
                errors, now_seconds() - begin);
    if (kept)
        std::printf("kept for a look in %s: each failed scenario's mesh and its step log (NN-NAME.log)\n", run_dir.c_str());

    if (c.args.has("--junit")) {
        std::ofstream out(c.args.value("--junit"), std::ios::trunc);
        out << junit_xml(suite, results, iso_time(started));
        if (!out.flush())
            return fail("cannot write " + c.args.value("--junit"));
        std::printf("JUnit XML: %s\n", c.args.value("--junit").c_str());
    }
    // Compared with all results, unreadable and unstarted files included: 2 passed of 3 gives 1.
    // An empty list of results gives 0.
    return passed == results.size() ? 0 : 1;
}
