// journal_call PROGRAM [ARG...]: journals one call of PROGRAM for a substitute written in sh.
#include "journal.h"

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    journal_call(argc - 1, argv + 1);
    return 0;
}
