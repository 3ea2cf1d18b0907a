/* A Wi-Fi information service written in C, as one outside this system would use the report
 * handler: only info_msg.h, the library's globals, one call per unit.
 *
 *   info_service_c MODE MAJOR MINOR PATCH BUILD SETTINGS_VERSION REDIS_PORT < UNITS
 *
 * Reads 1488-byte units from standard input until its end and hands each to handle_info_msg
 * with the sender MAC of the unit. REDIS_PORT 0 opens no pool. Prints the managed bridge at the
 * end ("bridge=NAME"). Exit 0, or 1 when the pool cannot be opened or the input ends inside a
 * unit. */
#include "info_msg.h"

#include <stdio.h>
#include <stdlib.h>

#define UNIT_SIZE 1488
#define HEADER_SIZE 14

int main(int argc, char *argv[])
{
    unsigned char unit[UNIT_SIZE];
    hivo_msg_type type;
    size_t got;
    int i;

    if (argc != 8) {
        fprintf(stderr, "usage: %s MODE MAJOR MINOR PATCH BUILD SETTINGS_VERSION REDIS_PORT\n",
                argv[0]);
        return 2;
    }
    dest = (uint32_t)strtoul(argv[1], NULL, 10);
    for (i = 0; i < 4; ++i)
        fw_ver[i] = (uint16_t)strtoul(argv[2 + i], NULL, 10);
    wifi_conf_ver = (uint32_t)strtoul(argv[6], NULL, 10);
    if (atoi(argv[7]) != 0 && yredis_init_conn("127.0.0.1", (uint16_t)atoi(argv[7]), 1) != 0)
        return 1;

    while ((got = fread(unit, 1, sizeof unit, stdin)) == sizeof unit) {
        /* The header: sender MAC, then ftype and atype, little-endian and unaligned. */
        type.ftype = (uint32_t)unit[6] | (uint32_t)unit[7] << 8 | (uint32_t)unit[8] << 16 |
                     (uint32_t)unit[9] << 24;
        type.atype = (uint32_t)unit[10] | (uint32_t)unit[11] << 8 | (uint32_t)unit[12] << 16 |
                     (uint32_t)unit[13] << 24;
        handle_info_msg(&type, unit + HEADER_SIZE, unit);
    }
    printf("bridge=%s\n", get_managed_bridge());
    return got == 0 ? 0 : 1;
}
