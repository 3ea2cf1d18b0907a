/*
 * Keeps the registered modules in a list threaded through the records themselves, so a record has
 * to stay alive for as long as it is linked in. Registration pushes at the head, and lookup, usage
 * and removal all walk from there, which is why the newer of two modules with one name is found
 * first.
 */
#include "registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Constant-initialised: module libraries register from their constructors, which run before
// this program's own static initialisers.
radiodump_module *registry_head = nullptr;

bool same_name(const radiodump_module *m, const char *name)
{
    return m->name != nullptr && name != nullptr && std::strcmp(m->name, name) == 0;
}

}  // namespace

extern "C" int radiodump_module_register(radiodump_module *module, size_t size)
{
    // Comes before any field is read, because a record of another size may hold its fields at
    // other offsets.
    if (size != RADIODUMP_MODULE_SIZE) {
        std::fputs("###### ERROR structure size mismatch######\n", stderr);
        std::exit(-1);
    }
    if (module == nullptr || module->name == nullptr) {
        std::fputs("radiodump: a module without a name cannot register\n", stderr);
        return -1;
    }
    // Linking a record in twice would make the list a loop.
    for (radiodump_module *m = registry_head; m != nullptr; m = m->next) {
        if (m == module) {
            std::fprintf(stderr, "radiodump: module %s is registered already\n", module->name);
            return -1;
        }
    }
    module->next = registry_head;
    registry_head = module;
    return 0;
}

extern "C" int radiodump_module_unregister(radiodump_module *module)
{
    if (module == nullptr)
        return -1;
    // `link` addresses the pointer that leads to the record, be it the head or a predecessor's
    // `next`, so removing the head needs no special case. The match is by name, so the record
    // unlinked need not be the one passed in.
    for (radiodump_module **link = &registry_head; *link != nullptr; link = &(*link)->next) {
        radiodump_module *m = *link;
        if (same_name(m, module->name)) {
            *link = m->next;
            m->next = nullptr;
            return 0;
        }
    }
    return -1;
}

radiodump_module *radiodump_find_module(const char *name)
{
    for (radiodump_module *m = registry_head; m != nullptr; m = m->next)
        if (same_name(m, name))
            return m;
    return nullptr;
}

radiodump_module *radiodump_first_module() { return registry_head; }

void radiodump_print_usage(const char *program)
{
    std::printf("========= GENERIC USAGE =================\n");
    for (radiodump_module *m = registry_head; m != nullptr; m = m->next)
        std::printf("\t%s %s <ifname> <private args>\n", program, m->name);
    std::printf("=========================================\n");
}
