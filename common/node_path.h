/* The node root for C and C++ alike: `path` under $NODE_ROOT (set and not empty), written to
 * `buf`. Returns `buf`, or a null pointer when the result does not fit in `size` bytes.
 * Relative paths pass unchanged. */
#ifndef NODE_PATH_H
#define NODE_PATH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

const char *node_path(const char *path, char *buf, size_t size);

/* Length of the node root without trailing slashes; *root points at it (never null). */
size_t node_root_prefix(const char **root);

#ifdef __cplusplus
}
#endif

#endif
