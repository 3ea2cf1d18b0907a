// /etc/init.d/system ACTION: the init script that applies the system settings (host name, time
// zone, log settings). On a simulated node the call is journaled; the actions an init script
// knows succeed, anything else is a usage error.
#include "journal.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    static const char *const actions[] = {"start", "stop", "restart", "reload", "boot", "enable",
                                          "disable", "enabled"};
    if (argc == 2)
        for (const char *action : actions)
            if (std::strcmp(argv[1], action) == 0)
                return 0;
    std::fprintf(stderr, "Syntax: %s [start|stop|restart|reload|boot|enable|disable|enabled]\n",
                 argv[0]);
    return 1;
}
