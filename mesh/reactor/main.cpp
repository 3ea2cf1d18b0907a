// hivo_reactor: acts on the mesh messages that other nodes send to this one. It is the single
// client of the relay's event socket and handles one message completely before the next.
#include "dispatch.h"
#include "event_link.h"
#include "hivo_log.h"
#include "identity.h"
#include "payloads.h"
#include "stop_signals.h"

#include <csignal>
#include <cstring>

static constexpr const char log_module[] = "hivo_reactor";

namespace {

volatile sig_atomic_t running = 1;

void stop_handler(int)
{
    running = 0;
}

// A stop request interrupts a waiting receive at once. A waiting process that goes away while
// its result is written must not end the reactor.
void install_stop_handlers()
{
    install_stop_handler(stop_handler, stop_wait::interrupted, broken_pipe::fails_write);
}

// The receive loop. Result: the exit status.
int serve(reactor_context &ctx, event_link &link)
{
    static uint8_t raw[sizeof(event_record)];
    static event_record record;
    while (running) {
        switch (link.receive(raw, running)) {
        case receive_result::timeout:
            continue;
        case receive_result::closed:
            return 0;
        case receive_result::failed:
            return running ? 255 : 0;
        case receive_result::record:
            break;
        }
        handle_received(ctx, raw, record);
    }
    return 0;
}

int start_and_serve(reactor_context &ctx, event_link &link)
{
    read_identity(*ctx.commands, ctx.identity);
    if (!link.open())
        return 255;
    install_stop_handlers();
    pid_file_op(HIVO_REACTOR_PID_PATH, nullptr, PID_WRITE);
    wifi_conf_ver = read_wifi_conf_ver(*ctx.commands);
    ctx.joining = joining_state();
    return serve(ctx, link);
}

}  // namespace

int main(int, char *argv[])
{
    open_log(argv[0]);
    reactor_context ctx;
    event_link link;
    int status = start_and_serve(ctx, link);

    LOG_I("Exiting...\n");
    link.close();
    pid_file_op(HIVO_REACTOR_PID_PATH, nullptr, PID_REMOVE);
    LOG_I("Exit\n");
    close_log();
    return status;
}
