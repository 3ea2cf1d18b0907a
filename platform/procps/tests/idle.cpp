// procps_idle: a program of the build that waits until a signal ends it, as a node's daemon
// of the target processor would.
#include <unistd.h>

int main()
{
    for (;;)
        pause();
}
