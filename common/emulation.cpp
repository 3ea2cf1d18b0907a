/*
 * Compares two views of the running executable to detect emulation, lets that answer choose how a
 * preload is passed on, and separately strips emulator words from a command line.
 */
#include "emulation.h"

#include <climits>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string link_target(const std::string &path)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink writes no terminating NUL, so the returned count sets the length; failure gives an
    // empty string.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string_view base_name(std::string_view path)
{
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

bool under_emulator()
{
    static const bool emulated = [] {
        long tid = syscall(SYS_gettid);
        std::string shown = link_target("/proc/self/exe");
        std::string real = link_target("/proc/self/task/" + std::to_string(tid) + "/exe");
        // A link that cannot be read counts as no emulation.
        return !shown.empty() && !real.empty() && shown != real;
    }();
    return emulated;
}

std::pair<std::string, std::string> preload_variable(const std::string &libraries)
{
    if (under_emulator())
        return {"QEMU_SET_ENV", "LD_PRELOAD=" + libraries};
    return {"LD_PRELOAD", libraries};
}

std::vector<std::string> guest_command_line(std::vector<std::string> argv)
{
    if (argv.size() < 2)
        return argv;
    std::string_view emulator = base_name(argv[0]);
    size_t skip = 0;
    // Tested before the plain prefix, which such a name can match too: {"qemu-arm-binfmt-P",
    // "/bin/a", "a", "x"} becomes {"a", "x"}.
    if (ends_with(emulator, "-binfmt-P") && argv.size() >= 3)
        skip = 2;  // the program's path, then the argv[0] it was started with
    else if (emulator.substr(0, 5) == "qemu-")
        skip = 1;
    argv.erase(argv.begin(), argv.begin() + static_cast<long>(skip));
    return argv;
}
