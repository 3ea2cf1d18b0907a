/* Small helpers shared by the vendor's Wi-Fi tools and statistics modules. */
#ifndef QCA_TOOLS_H
#define QCA_TOOLS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes `mac` as "XX:XX:XX:XX:XX:XX" (upper case) into `text`, which holds 18 bytes; returns
 * `text`. */
char *qca_tools_mac_text(const uint8_t mac[6], char text[18]);

/* Writes `len` bytes as hexadecimal lines to `out`, 16 bytes a line, each line starting with
 * `indent` and the offset: "<indent>0010: 01 02 ...". Nothing is written for zero bytes. */
void qca_tools_hexdump(FILE *out, const char *indent, const void *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* QCA_TOOLS_H */
