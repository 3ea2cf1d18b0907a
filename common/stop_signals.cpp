#include "stop_signals.h"

bool install_stop_handler(void (*handler)(int), stop_wait wait, broken_pipe pipe, stop_handlers *previous)
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = wait == stop_wait::restarted ? SA_RESTART : 0;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGINT, &sa, previous ? &previous->sigint : nullptr) != 0 ||
        sigaction(SIGTERM, &sa, previous ? &previous->sigterm : nullptr) != 0)
        return false;
    return pipe == broken_pipe::ends_program || signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

void restore_stop_handlers(const stop_handlers &previous)
{
    sigaction(SIGINT, &previous.sigint, nullptr);
    sigaction(SIGTERM, &previous.sigterm, nullptr);
}

void block_stop_signals(sigset_t &during_wait)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &during_wait);
    sigdelset(&during_wait, SIGTERM);
    sigdelset(&during_wait, SIGINT);
}
