// radio_apply: applies Wi-Fi settings to the radios. On a simulated node there are no radios:
// every call is journaled and its options are checked, so a caller that passes a malformed
// call fails as it would on the node.
//
//   radio_apply -o COUNTRY                          country code
//   radio_apply -S SMART -B BANDSTEERING            mesh-wide settings
//   radio_apply -b BAND [-I SSID -H 0|1 -s ENC -p KEY -r RADIUS -T PORT -w 0|1 -f 0|1
//               -C CHANNEL -t l|m|h -m 0|1 -c RTS -W BANDWIDTH] [-P short|long] [-d 0|1]
//   radio_apply -e                                  apply what was set
#include "journal.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, "+:o:S:B:b:I:H:s:p:r:T:w:f:C:t:m:c:W:P:d:e")) != -1) {
        if (option == '?') {
            std::fprintf(stderr, "radio_apply: unknown option -%c\n", optopt);
            return 2;
        }
        if (option == ':') {
            std::fprintf(stderr, "radio_apply: option -%c needs a value\n", optopt);
            return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "radio_apply: unexpected argument %s\n", argv[optind]);
        return 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: radio_apply OPTION...\n");
        return 2;
    }
    return 0;
}
