// hivo_relay: waits for hyd, opens the SON interface, hands the frames of local programs to the
// SON layer, passes SON events to the reactor it starts, and stops the reactor when it ends.
#include "event_thread.h"
#include "frame_server.h"
#include "hivo_log.h"
#include "node_commands.h"
#include "relay.h"
#include "son_events.h"
#include "wifison.h"
#include "stop_signals.h"

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_relay";

std::atomic<int> keep_running{1};

void listen_latch::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
}

void listen_latch::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers an open() that came before this wait, and spurious wake-ups.
    opened_.wait(lock, [this] { return open_; });
}

namespace {

constexpr int hyd_checks = 11;
constexpr unsigned settle_s = 10;

// Lives in main until shut_down has joined the event thread, which uses the latch; event is a
// valid thread id only once event_started is true.
struct relay_threads {
    pthread_t event{};
    bool event_started = false;
    listen_latch event_listening;
};

void signal_handler(int sig)
{
    if (sig == SIGINT || sig == SIGTERM)
        keep_running = 0;
}

void install_signal_handler()
{
    // A stop interrupts the blocking accept and receive at once.
    install_stop_handler(signal_handler, stop_wait::interrupted, broken_pipe::ends_program);
}

bool wait_for_hyd()
{
    for (int attempt = 1; attempt <= hyd_checks; ++attempt) {
        if (hyd_ready())
            return true;
        // No pause follows the last check, so 11 checks cost ten one-second sleeps.
        if (attempt < hyd_checks)
            sleep(1);
    }
    return false;
}

bool start_watchdog()
{
    pthread_t watchdog;
    if (pthread_create(&watchdog, nullptr, daemon_monitor, nullptr) != 0) {
        LOG_E("pthread_create() failed\n");
        return false;
    }
    // Nothing joins the watchdog; it runs until it returns or the process ends.
    pthread_detach(watchdog);
    return true;
}

// From the wait for hyd to the end of the server loop; the exit code.
int start_and_serve(relay_threads &threads, frame_server &server)
{
    if (!wait_for_hyd())
        return 0;
    sleep(settle_s);
    if (wifison_event_init() == -1) {
        LOG_E("qca_socket creation failed\n");
        return -1;
    }
    register_son_events();
    if (pthread_create(&threads.event, nullptr, hyd_event_receiver, &threads.event_listening) != 0) {
        LOG_E("pthread_create() failed\n");
        return -1;
    }
    threads.event_started = true;
    if (!server.open())
        return -1;
    // The handler comes before the pid file, so a stop signal sent to the pid found there leads to
    // the orderly shutdown.
    install_signal_handler();
    pid_file_op(HIVO_RELAY_PID_PATH, nullptr, PID_WRITE);
    // The latch also opens when the event thread gives up, so this wait ends in that case too.
    threads.event_listening.wait();
    start_reactor();
    if (!start_watchdog())
        return -1;
    return server.serve();
}

int serve_relay(relay_threads &threads)
{
    frame_server server;
    int code = start_and_serve(threads, server);
    LOG_I("Exiting...\n");
    return code;  // the server's descriptors close here
}

int shut_down(relay_threads &threads, int code)
{
    if (threads.event_started) {
        pthread_cancel(threads.event);
        pthread_join(threads.event, nullptr);
    }
    deregister_son_events();
    wifison_event_deinit();
    end_send_tools();
    stop_reactor();
    remove_relay_pid_file();
    LOG_I("Exit\n");
    close_log();
    return code;
}

}  // namespace

int main(int, char *argv[])
{
    open_log(argv[0]);
    if (hyd_absent())
        restart_hyd();
    relay_threads threads;
    // serve_relay is evaluated first, as the argument, so the frame server is already destroyed
    // when shut_down starts.
    return shut_down(threads, serve_relay(threads));
}
