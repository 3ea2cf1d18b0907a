// relay_test_post MAC FTYPE ATYPE TEXT [COUNT]: a program of a test node that posts a message
// to the local relay with hivo_sendto, COUNT times; its payload starts with TEXT.
#include "frame.h"
#include "hivo_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char *argv[])
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: relay_test_post MAC FTYPE ATYPE TEXT [COUNT]\n");
        return 2;
    }
    open_log(argv[0]);
    hivo_msg_type type{static_cast<uint32_t>(std::atoi(argv[2])), static_cast<uint32_t>(std::atoi(argv[3]))};
    char payload[HIVO_MAX_PAYLOAD] = {};
    std::strncpy(payload, argv[4], sizeof payload - 1);
    long count = argc == 6 ? std::atol(argv[5]) : 1;
    for (long i = 0; i < count; ++i) {
        std::string mac = argv[1];  // split in place by hivo_sendto
        if (hivo_sendto(mac.data(), &type, payload) != 0)
            return 1;
    }
    close_log();
    return 0;
}
