// Programs of the target processor run on the build host by a user-mode emulator (qemu-user),
// which the kernel's binfmt_misc registration starts in front of each of them. Host programs
// (sh, sqlite3, redis-server) and target programs then start one another.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Whether this program runs under a user-mode emulator. The emulator shows the program its own
// path as /proc/self/exe; the entry of the thread shows the emulator that really runs.
bool under_emulator();

// The environment variable (name, value) that preloads `libraries` (a colon-separated list)
// into the node's programs started with it. Under an emulator the emulator hands LD_PRELOAD to
// the target programs it runs (QEMU_SET_ENV) and host programs are not given a library of the
// target; natively it is LD_PRELOAD itself.
std::pair<std::string, std::string> preload_variable(const std::string &libraries);

// The command line of a process as its program sees it: a process run by the emulator shows
// the emulator first in /proc/PID/cmdline ("EMULATOR PROGRAM ARG...", or with binfmt's
// preserved argv[0] "EMULATOR-binfmt-P PROGRAM ARGV0 ARG..."). Other command lines pass as
// they are.
std::vector<std::string> guest_command_line(std::vector<std::string> argv);
