// The IPC methods of the service "kickd" and their help texts.
#pragma once

#include "yservice.h"

#include <string>

using method_handler = int (*)(ys_io *io, int fd);

struct MethodEntry {
    const char *name;
    const char *help;
    method_handler handler;
    bool in_worker;  // served by a forked worker rather than by the daemon itself
};

extern const char general_help[];

// Sorts the method table by name; find_method() needs it sorted.
void sort_method_table();
// The row of `name` (compared byte for byte), or nullptr.
const MethodEntry *find_method(const std::string &name);

// "exec": runs the actions of the events in the request's "flag".
int exec(ys_io *io, int fd);
// "help": the help text of the method named in the request, or the general help.
int help_handler(ys_io *io, int fd);
// "rescan_cfg": reloads the table file.
int rescan_cfg(ys_io *io, int fd);
// "show_services": lists the table.
int show_services(ys_io *io, int fd);
