// factory_wipe: resets the node to its factory settings. It takes no arguments. On a simulated
// node the call is journaled, and the staged and committed settings are left as they are, so
// that a test can still read the node after the order.
#include "journal.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: factory_wipe\n");
        return 2;
    }
    return 0;
}
