// The module registry: a singly linked list through radiodump_module::next, newest first.
#pragma once

#include "radiodump.h"

// The first registered module (newest first) named `name`; null when there is none.
radiodump_module *radiodump_find_module(const char *name);

// The newest registered module; null when the registry is empty.
radiodump_module *radiodump_first_module();

// The generic usage on standard output: one line per registered module, newest first.
void radiodump_print_usage(const char *program);
