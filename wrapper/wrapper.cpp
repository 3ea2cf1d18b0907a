// wrapper: installed under a daemon's name, it runs /usr/sbin/nm-<that name> with its own
// arguments and environment, starts it again whenever it ends (at once after a child that ran
// a while, after a growing pause while children keep ending fast), passes SIGUSR1, SIGUSR2
// and SIGHUP on to it, and on SIGINT, SIGQUIT, SIGTERM or SIGABRT passes that signal on, waits
// for the child to end and exits 0.
//
// The handled signals stay blocked except while the wrapper waits (for its child, during a pause
// between starts, or before it tries a failed fork again). So a handler, which logs, never
// interrupts a record being written, and never sees a child pid that is not the current child's.

#include "child_process.h"
#include "nalog.h"
#include "noderoot.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using SigHandler = void (*)(int, siginfo_t *, void *);

namespace {

// The current child, 0 while none runs; read by the handlers.
volatile sig_atomic_t child_pid = 0;
// Cleared by the terminate handler; the loop starts a new child only while it is set.
volatile sig_atomic_t keep_running = 0;

// A child that lived this long is started again at once; one that ended sooner is started
// again after a pause that doubles from the first to the longest while children keep ending
// fast, so that a daemon that cannot start does not pin a core and fill the log.
constexpr long long lived_long_enough_ms = 5000;
constexpr time_t first_pause_s = 1;
constexpr time_t longest_pause_s = 60;

// The loop of main() lives in the helpers below; their records carry main's name.
constexpr char main_function[] = "int main(int, char**)";

const int terminate_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGABRT};
const int child_signals[] = {SIGCHLD};
const int forward_signals[] = {SIGUSR1, SIGUSR2, SIGHUP};

// Every signal the wrapper handles.
sigset_t handled_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : terminate_signals)
        sigaddset(&set, sig);
    for (int sig : child_signals)
        sigaddset(&set, sig);
    for (int sig : forward_signals)
        sigaddset(&set, sig);
    return set;
}

void terminate_handler(int sig, siginfo_t *info, void *)
{
    NALOG(DEBUG) << "sender_pid: " << info->si_pid << " sig:" << sig;
    keep_running = 0;
    const pid_t child = child_pid;
    if (child > 0)
        kill(child, sig);
    // The supervising loop waits for the child and then returns 0.
}

void child_handler(int, siginfo_t *info, void *)
{
    // A child that was only stopped or continued has not ended.
    if (info->si_code != CLD_EXITED && info->si_code != CLD_KILLED && info->si_code != CLD_DUMPED)
        return;
    NALOG(ERROR) << info->si_pid << " is terminated";
}

void forward_handler(int sig, siginfo_t *, void *)
{
    const pid_t child = child_pid;
    if (child > 0)
        kill(child, sig);
}

// Blocks the handled signals for its lifetime; open() lets them in for one wait.
class SignalGate {
public:
    SignalGate()
    {
        const sigset_t handled = handled_signals();
        sigprocmask(SIG_BLOCK, &handled, &original_);
        sigprocmask(SIG_BLOCK, nullptr, &closed_);
        open_ = closed_;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&handled, sig))
                sigdelset(&open_, sig);
    }
    ~SignalGate() { sigprocmask(SIG_SETMASK, &original_, nullptr); }
    SignalGate(const SignalGate &) = delete;
    SignalGate &operator=(const SignalGate &) = delete;

    // The mask with the handled signals let in.
    const sigset_t &open_mask() const { return open_; }

    // While an Open lives the handled signals are delivered.
    class Open {
    public:
        explicit Open(const SignalGate &gate) : gate_(gate) { sigprocmask(SIG_SETMASK, &gate_.open_, nullptr); }
        ~Open() { sigprocmask(SIG_SETMASK, &gate_.closed_, nullptr); }
        Open(const Open &) = delete;
        Open &operator=(const Open &) = delete;

    private:
        const SignalGate &gate_;
    };

    // In a new child: the wrapper's handlers go back to the default action (as execv would do)
    // and the signal mask the wrapper was started with is restored.
    void reset_in_child() const
    {
        const sigset_t handled = handled_signals();
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction old {};
            if (!sigismember(&handled, sig) || sigaction(sig, nullptr, &old) != 0)
                continue;
            if ((old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN))
                signal(sig, SIG_DFL);
        }
        sigprocmask(SIG_SETMASK, &original_, nullptr);
    }

private:
    sigset_t original_{}, closed_{}, open_{};
};

// Sleeps up to `seconds` with the handled signals let in; a terminating signal cuts it short.
// ppoll lets the signals in and sleeps in one step, so a signal that was already pending (sent
// while the wrapper was logging, say) cuts the pause short too.
void pause_open(const SignalGate &gate, time_t seconds)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline_ns = (now.tv_sec + seconds) * 1000000000LL + now.tv_nsec;
    while (keep_running) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left_ns = deadline_ns - (now.tv_sec * 1000000000LL + now.tv_nsec);
        if (left_ns <= 0)
            return;
        struct timespec left {static_cast<time_t>(left_ns / 1000000000LL), static_cast<long>(left_ns % 1000000000LL)};
        if (ppoll(nullptr, 0, &left, &gate.open_mask()) == 0)
            return;
    }
}

// Waits until the child `pid` has ended, with the handled signals let in, then reaps it. The
// child is left a zombie until the signals are shut out again, so a handler never signals a
// pid that may already belong to another process.
void wait_for_child(const SignalGate &gate, pid_t pid)
{
    for (;;) {
        siginfo_t info{};
        int rc, err;
        {
            SignalGate::Open open(gate);
            rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
            err = errno;
        }
        if (rc == 0)
            break;
        if (err == EINTR)
            continue;
        NALOG_AS(ERROR, main_function) << "waitid(" << pid << ") error errno: [" << err << "]";
        break;
    }
    child_pid = 0;
    int status = 0;
    waitpid(pid, &status, 0);
}

long long monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The pause before each new start, from how long the children before it lived.
class RestartPacer {
public:
    // The pause in seconds (0: none) after a child that lived `lived_ms`.
    time_t after_child(long long lived_ms)
    {
        if (lived_ms >= lived_long_enough_ms) {
            next_ = first_pause_s;
            return 0;
        }
        const time_t pause = next_;
        next_ = std::min(next_ * 2, longest_pause_s);
        return pause;
    }

private:
    time_t next_ = first_pause_s;
};

// The last "/"-separated part of argv[0]; empty when there is none.
std::string program_name_of(const char *argv0)
{
    if (argv0 == nullptr)
        return {};
    std::vector<std::string> parts;
    split_into_vector(argv0, '/', parts);
    return parts.empty() ? std::string() : parts.back();
}

// In the child: becomes /usr/sbin/nm-<program_name> with the wrapper's other arguments.
[[noreturn]] void run_target(const SignalGate &gate, const std::string &program_name, char **argv)
{
    gate.reset_in_child();
    const std::string target_path = "/usr/sbin/nm-" + program_name;
    NALOG_AS(DEBUG, main_function) << "gonna to run: " << target_path;
    argv[0] = const_cast<char *>(target_path.c_str());
    const std::string file = node_path(target_path);
    // The daemon gets the standard streams only, whoever opened the wrapper's other descriptors.
    close_above_stderr();
    const int ret = execv(file.c_str(), argv);
    const int err = errno;
    NALOG_AS(ERROR, main_function) << "what happend:" << err << " ret: " << ret;
    _exit(127);
}

}  // namespace

int reg_handler(int sig, SigHandler handler)
{
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    // No handler interrupts another: each may be in the middle of a record.
    action.sa_mask = handled_signals();
    if (sigaction(sig, &action, nullptr) != 0) {
        const int err = errno;
        NALOG(ERROR) << "errno:" << err << " error sigaction(): " << "sig[" << sig << "]";
        return err;
    }
    return 0;
}

namespace {

template <size_t N>
int reg_set(const int (&signals)[N], SigHandler handler)
{
    for (int sig : signals)
        if (int rc = reg_handler(sig, handler))
            return rc;
    return 0;
}

}  // namespace

int reg_log_kill_sig_handler() { return reg_set(terminate_signals, terminate_handler); }
int reg_child_sig_handler() { return reg_set(child_signals, child_handler); }
int reg_forward_sig_handler() { return reg_set(forward_signals, forward_handler); }

namespace {

void register_handlers()
{
    int rc = reg_log_kill_sig_handler();
    if (rc == 0)
        rc = reg_child_sig_handler();
    if (rc == 0)
        rc = reg_forward_sig_handler();
    if (rc != 0)
        NALOG_AS(ERROR, main_function) << "sigaction: register handler error errno: [" << rc << "]";
}

int supervise(const SignalGate &gate, const std::string &program_name, char **argv)
{
    keep_running = 1;
    RestartPacer pacer;
    while (keep_running) {
        const pid_t pid = fork();
        if (pid < 0) {
            const int err = errno;
            NALOG_AS(ERROR, main_function) << "fork error errno: [" << err << "], trying again in 1 second";
            register_handlers();
            pause_open(gate, 1);
            continue;
        }
        if (pid == 0)
            run_target(gate, program_name, argv);
        const long long started_ms = monotonic_ms();
        child_pid = pid;
        register_handlers();
        wait_for_child(gate, pid);
        const time_t pause = pacer.after_child(monotonic_ms() - started_ms);
        if (pause > 0 && keep_running) {
            NALOG_AS(ERROR, main_function) << pid << " ended within " << lived_long_enough_ms / 1000 << " seconds, starting it again in "
                            << pause << (pause == 1 ? " second" : " seconds");
            pause_open(gate, pause);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Blocked before anything else, so that no signal meets the default action before the
    // handlers are in place.
    SignalGate gate;
    const char *argv0 = argc > 0 ? argv[0] : nullptr;
    const std::string program_name = program_name_of(argv0);

    INITIALIZE_LOG(program_name.empty() ? std::string("wrapper") : program_name + "-wrapper");

    if (program_name.empty()) {
        const char *shown = argv0 != nullptr ? argv0 : "(none)";
        NALOG(ERROR) << "no program name in argv[0] \"" << shown << "\", nothing to run";
        std::fprintf(stderr, "wrapper: no program name in argv[0] \"%s\", nothing to run\n", shown);
        return 1;
    }
    return supervise(gate, program_name, argv);
}
