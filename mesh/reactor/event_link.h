// The reactor's connection to the relay's event socket: one stream of 1500-byte event records.
#pragma once

#include "frame.h"
#include "unique_fd.h"

#include <csignal>

// How one receive ended.
enum class receive_result {
    record,   // a whole record arrived
    timeout,  // nothing within the receive time-out
    closed,   // the relay closed the connection
    failed,   // any other failure, an interruption by a signal included (logged)
};

class event_link {
public:
    // Creates the socket, connects to the relay's event socket and sets the 5-second receive
    // time-out. False on failure (logged).
    bool open();
    void close() { sock_.reset(); }

    // Receives one record into `raw` (zero-filled first). A record the relay wrote whole but
    // that arrives in pieces is read to its end, so records never slip out of step.
    receive_result receive(uint8_t (&raw)[sizeof(event_record)],
                           const volatile sig_atomic_t &running);

private:
    unique_fd sock_;
};

// The receive time-out, so that the running flag is looked at at least this often.
constexpr int EVENT_RECEIVE_TIMEOUT_S = 5;
