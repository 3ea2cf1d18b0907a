#include "node_path.h"

#include <stdlib.h>
#include <string.h>

size_t node_root_prefix(const char **root)
{
#ifdef HIVO_NO_NODE_ROOT
    /* A build for a node: its programs open the node's own paths, whatever the environment. */
    *root = "";
    return 0;
#else
    const char *r = getenv("NODE_ROOT");
    if (r == NULL)
        r = "";
    size_t n = strlen(r);
    while (n > 0 && r[n - 1] == '/')
        --n;
    *root = r;
    return n;
#endif
}

const char *node_path(const char *path, char *buf, size_t size)
{
    if (path == NULL || buf == NULL || size == 0)
        return NULL;
    const char *root = "";
    size_t prefix = path[0] == '/' ? node_root_prefix(&root) : 0;
    size_t rest = strlen(path);
    /* Equality fails too, because the NUL needs a byte: "/srv/n1/" and "/etc" make 11 characters
       and need 12 bytes. */
    if (prefix + rest >= size)
        return NULL;
    memcpy(buf, root, prefix);
    memcpy(buf + prefix, path, rest + 1);
    return buf;
}
