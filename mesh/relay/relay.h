// hivo_relay: the bridge between the node's programs and the Wi-Fi SON layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// 1 while the relay serves; cleared by a stop signal, the event thread or the watchdog, never
// set again.
extern std::atomic<int> keep_running;

// Opened by the event thread once its socket listens (or it gave up), so that the reactor is
// started only when it can connect.
class listen_latch {
public:
    void open();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The watchdog thread; the event thread is in event_thread.h.
void *daemon_monitor(void *);
// Removes the relay's pid file at its end; the watchdog writes it no more from then on.
void remove_relay_pid_file();
