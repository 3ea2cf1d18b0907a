/*
 * Checks how the stop handlers are installed and undone, and that the stop signals stay blocked
 * outside the waits. Signal handling and the signal mask belong to the process, so what a test
 * changes is saved first and put back at its end: a guard object does this for the handlers, the
 * last test does it by hand for the mask.
 */
#include "stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

void on_stop(int) {}
void other_handler(int) {}

struct signal_state {
    struct sigaction sigint {}, sigterm {}, sigpipe {};
};

// A null new action makes sigaction only report the present one, so nothing is changed here.
signal_state current()
{
    signal_state s;
    sigaction(SIGINT, nullptr, &s.sigint);
    sigaction(SIGTERM, nullptr, &s.sigterm);
    sigaction(SIGPIPE, nullptr, &s.sigpipe);
    return s;
}

// Puts the test process's own signal handling back as it was.
struct saved_signals {
    // Filled when the object is built, so it must be declared before the first change to a
    // handler.
    signal_state before = current();
    ~saved_signals()
    {
        sigaction(SIGINT, &before.sigint, nullptr);
        sigaction(SIGTERM, &before.sigterm, nullptr);
        sigaction(SIGPIPE, &before.sigpipe, nullptr);
    }
};

}  // namespace

TEST(StopSignals, TheChoicesAreTheOnesAskedFor)
{
    struct row {
        stop_wait wait;
        broken_pipe pipe;
        bool restart, pipe_ignored;
    } rows[] = {
        {stop_wait::interrupted, broken_pipe::ends_program, false, false},
        {stop_wait::interrupted, broken_pipe::fails_write, false, true},
        {stop_wait::restarted, broken_pipe::ends_program, true, false},
        {stop_wait::restarted, broken_pipe::fails_write, true, true},
    };
    for (const auto &r : rows) {
        // Built anew for each row, so no row sees the handlers of the one before; the destructor
        // also runs when ASSERT_TRUE leaves the test early.
        saved_signals saved;
        // An ignored SIGPIPE can be inherited from the parent process; starting from the default
        // means that SIG_IGN seen below comes from the install.
        signal(SIGPIPE, SIG_DFL);
        ASSERT_TRUE(install_stop_handler(on_stop, r.wait, r.pipe));
        signal_state now = current();
        for (const auto *sa : {&now.sigint, &now.sigterm}) {
            EXPECT_EQ(sa->sa_handler, &on_stop);
            EXPECT_EQ((sa->sa_flags & SA_RESTART) != 0, r.restart);
        }
        EXPECT_EQ(now.sigpipe.sa_handler == SIG_IGN, r.pipe_ignored);
    }
}

TEST(StopSignals, TheHandlersBeforeArePutBack)
{
    saved_signals saved;
    struct sigaction sa {};
    // SIGINT and SIGTERM get different handlers, so a restore that mixed up the two would show.
    sa.sa_handler = other_handler;
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &sa, nullptr);

    stop_handlers before;
    ASSERT_TRUE(install_stop_handler(on_stop, stop_wait::interrupted, broken_pipe::ends_program, &before));
    EXPECT_EQ(before.sigint.sa_handler, &other_handler);
    EXPECT_EQ(before.sigterm.sa_handler, SIG_DFL);
    restore_stop_handlers(before);
    signal_state now = current();
    EXPECT_EQ(now.sigint.sa_handler, &other_handler);
    EXPECT_EQ(now.sigterm.sa_handler, SIG_DFL);
}

// The stop signals are blocked but for the waits: open in the mask they give, shut outside it;
// any other signal is as it was.
TEST(StopSignals, StopsAreTakenOnlyWhileWaiting)
{
    sigset_t before, during_wait, now;
    sigprocmask(SIG_SETMASK, nullptr, &before);
    block_stop_signals(during_wait);
    sigprocmask(SIG_SETMASK, nullptr, &now);
    for (int sig : {SIGINT, SIGTERM}) {
        EXPECT_EQ(sigismember(&now, sig), 1) << sig;
        EXPECT_EQ(sigismember(&during_wait, sig), 0) << sig;
    }
    // Compared with the mask from before, not with 0, as the test process may have started with
    // SIGUSR1 blocked.
    EXPECT_EQ(sigismember(&during_wait, SIGUSR1), sigismember(&before, SIGUSR1));
    EXPECT_EQ(sigismember(&now, SIGUSR1), sigismember(&before, SIGUSR1));
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
