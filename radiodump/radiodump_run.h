// One radiodump run: the module's request sent to an interface, its reply awaited.
#pragma once

// Exit statuses of a run.
constexpr int radiodump_ok = 0;
constexpr int radiodump_failed = -5;      // arguments, module, memory, socket or thread
constexpr int radiodump_timed_out = -16;  // no complete reply within the module's time-out

// The module that radiodump serves.
constexpr const char *radiodump_module_name = "htt_fw_stats";

// Vendor command and generic sub-command that carry a module's request.
constexpr int radiodump_vendor_cmd = 74;
constexpr int radiodump_generic_cmd = 250;

// argv: program name, interface name, the module's private arguments.
int radiodump_main(int argc, char **argv);
