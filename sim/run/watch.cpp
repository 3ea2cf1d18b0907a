/*
 * Gives commands their waiting loop: wait_for repeats a check while an optional air_watch prints
 * the frames newly added to the trace. After stop_waits_on_signals, a signal is recorded in one
 * flag for the whole process. The flag is never cleared, so later waits also give up after a
 * single failed look.
 */
#include "watch.h"

#include "process.h"
#include "stop_signals.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

volatile sig_atomic_t caught_signal = 0;

void on_signal(int sig)
{
    // The default action is restored first, so that the raised signal ends the program.
    if (caught_signal != 0) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    caught_signal = sig;
}

}  // namespace

void stop_waits_on_signals()
{
    install_stop_handler(on_signal, stop_wait::restarted, broken_pipe::ends_program);
}

int interrupting_signal() { return caught_signal; }

air_watch::air_watch(const mesh_state &mesh, bool reports, bool quiet)
    : mesh_(mesh), reports_(reports), quiet_(quiet)
{
    struct stat st;
    // Without a trace file yet, the offset stays 0 and its first frames are shown.
    if (stat(mesh.trace_file().c_str(), &st) == 0)
        offset_ = static_cast<size_t>(st.st_size);
}

void air_watch::poll()
{
    auto frames = read_trace(mesh_.trace_file(), offset_);
    for (const auto &f : frames) {
        seen_.push_back(f);
        if (quiet_ || (!reports_ && is_report(f)))
            continue;
        std::printf("    air %s\n",
                    render_trace_line(f, [&](const std::string &mac) { return mesh_.name_of_mac(mac); },
                                      mesh_.started)
                        .c_str());
    }
    std::fflush(stdout);
}

bool wait_for(const std::function<bool()> &done, double timeout_s, air_watch *watch)
{
    double end = monotonic_seconds() + timeout_s;
    for (;;) {
        if (watch)
            watch->poll();
        if (done()) {
            // Shows the frames that came while done() was looking.
            if (watch)
                watch->poll();
            return true;
        }
        // Tested after done(), so even a time-out of 0 gets one look.
        if (monotonic_seconds() >= end || caught_signal != 0)
            return false;
        sleep_ms(200);
    }
}

void say(const std::string &text)
{
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}
