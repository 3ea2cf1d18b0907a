// The outside commands the relay runs: hyd's checks and init script, the reactor, the send
// tools. Only their exit codes count.
#pragma once

// Neither hyd nor its init script is running.
bool hyd_absent();
// hyd runs and its socket is there.
bool hyd_ready();
// Any process whose command line holds "hyd".
bool hyd_seen();
void restart_hyd();
void start_hyd();

void start_reactor();
bool reactor_seen();
// Sends SIGTERM to the reactor named by its pid file, if that process is a hivo_reactor.
void stop_reactor();
// Ends every send tool that still waits for a reply.
void end_send_tools();
