// The watchdog: hyd is started again when it is gone; the relay stops when its reactor is.
#include "hivo_log.h"
#include "node_commands.h"
#include "relay.h"

#include <unistd.h>

static constexpr const char log_module[] = "hivo_relay";

namespace {

constexpr unsigned check_interval_s = 10;

}  // namespace

void *daemon_monitor(void *)
{
    while (keep_running) {
        sleep(check_interval_s);
        // A relay that is stopping starts nothing: a hyd started now would outlive it.
        if (!keep_running)
            break;
        if (!hyd_seen() && keep_running) {
            LOG_E("hyd not found, start it.\n");
            start_hyd();
        }
        if (!reactor_seen()) {
            LOG_E("hivo_reactor not found, stop.\n");
            keep_running = 0;
            return nullptr;
        }
    }
    return nullptr;
}
