/* radiodump module interface.
 *
 * radiodump is a host for firmware statistics modules. A module describes one kind of request
 * in a radiodump_module record and registers it with radiodump_module_register, usually from a
 * constructor of the shared library that carries it, so that it is registered before radiodump's
 * main runs. The functions below are exported by the radiodump program itself. */
#ifndef RADIODUMP_H
#define RADIODUMP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct radiodump_module {
    /* Written by the registry: the next registered module. */
    struct radiodump_module *next;
    /* NUL-terminated module name. */
    const char *name;
    /* Prints the module's own usage. */
    void (*help)(int argc, char **argv);
    /* Never called by radiodump. */
    void (*reserved)(void);
    /* Returns a new request buffer and writes its length in bytes; null when out of memory. */
    void *(*alloc_request)(uint32_t *len);
    /* Fills the request from the whole command line (program name included); 0 means valid. */
    int (*parse_args)(void *request, int argc, char **argv);
    /* Releases a buffer returned by alloc_request. */
    void (*free_request)(void *request);
    /* The identifier that the reply to this request will carry. */
    uint32_t (*request_cookie)(void);
    /* Consumes one reply payload and prints its statistics; 1 means the request is complete. */
    int (*handle_reply)(const void *payload, uint32_t len);
    /* The identifier that a reply payload carries. */
    uint32_t (*reply_cookie)(const void *payload, uint32_t len);
    /* How many 1 ms waits radiodump allows for the reply. */
    int32_t timeout_ms;
};

/* The only record size radiodump accepts from a module: ten pointers and an int32_t, 88 bytes
 * where pointers are 64 bits wide, 44 where they are 32. */
#if UINTPTR_MAX == UINT64_MAX
#define RADIODUMP_MODULE_SIZE 88
#elif UINTPTR_MAX == UINT32_MAX
#define RADIODUMP_MODULE_SIZE 44
#else
#error "radiodump_module has a layout for 32- and 64-bit pointers only"
#endif

/* Links `module` in at the head of the registry and returns 0. A `size` other than
 * RADIODUMP_MODULE_SIZE ends the process with exit status 255. A record without a name, or one
 * that is registered already, is refused with -1. */
int radiodump_module_register(struct radiodump_module *module, size_t size);

/* Removes the first registered module (newest first) whose name equals module->name and
 * returns 0; -1 when there is none. */
int radiodump_module_unregister(struct radiodump_module *module);

/* Parses a MAC address text ("00:03:7f:aa:bb:cc" or "00037faabbcc") into six bytes. Returns 0
 * when six bytes were read, -1 at the first character that is not a hexadecimal digit (the
 * bytes before it are written). A null text returns 0 and writes nothing. */
int extract_mac_addr(uint8_t *mac, const char *text);

#ifdef __cplusplus
}
#endif

/* The record layout is part of the interface: check it on 64- and 32-bit targets. */
#ifdef __cplusplus
#define RADIODUMP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define RADIODUMP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#if UINTPTR_MAX == UINT64_MAX
RADIODUMP_STATIC_ASSERT(sizeof(struct radiodump_module) == RADIODUMP_MODULE_SIZE,
                        "radiodump_module is 88 bytes");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, next) == 0, "next at 0");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, name) == 8, "name at 8");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, help) == 16, "help at 16");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, reserved) == 24, "reserved at 24");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, alloc_request) == 32,
                        "alloc_request at 32");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, parse_args) == 40, "parse_args at 40");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, free_request) == 48,
                        "free_request at 48");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, request_cookie) == 56,
                        "request_cookie at 56");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, handle_reply) == 64,
                        "handle_reply at 64");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, reply_cookie) == 72,
                        "reply_cookie at 72");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, timeout_ms) == 80, "timeout_ms at 80");
#else
RADIODUMP_STATIC_ASSERT(sizeof(struct radiodump_module) == RADIODUMP_MODULE_SIZE,
                        "radiodump_module is 44 bytes");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, next) == 0, "next at 0");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, name) == 4, "name at 4");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, help) == 8, "help at 8");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, reserved) == 12, "reserved at 12");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, alloc_request) == 16,
                        "alloc_request at 16");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, parse_args) == 20, "parse_args at 20");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, free_request) == 24,
                        "free_request at 24");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, request_cookie) == 28,
                        "request_cookie at 28");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, handle_reply) == 32,
                        "handle_reply at 32");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, reply_cookie) == 36,
                        "reply_cookie at 36");
RADIODUMP_STATIC_ASSERT(offsetof(struct radiodump_module, timeout_ms) == 40, "timeout_ms at 40");
#endif
#undef RADIODUMP_STATIC_ASSERT

#endif /* RADIODUMP_H */
