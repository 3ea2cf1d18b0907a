// The suite runs natively and, in a cross build, under qemu-user: these cases hold in both.
#include "emulation.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <elf.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// The ELF machine of the executable file at `path`; 0 when it cannot be read.
unsigned elf_machine(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char header[EI_NIDENT + 4] = {};
    if (!in.read(reinterpret_cast<char *>(header), sizeof header))
        return 0;
    return header[EI_NIDENT + 2] | header[EI_NIDENT + 3] << 8;  // e_machine, little-endian
}

std::string own_program()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// What `command` prints on standard output and error, run by the host's sh from this program's
// own environment.
std::string shell_output(const std::string &command)
{
    std::string out;
    FILE *p = popen(("(" + command + ") 2>&1").c_str(), "r");
    if (p == nullptr)
        return "popen failed";
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

TEST(Emulation, TheRealExecutableIsOfAnotherMachineExactlyUnderAnEmulator)
{
    long tid = syscall(SYS_gettid);
    unsigned shown = elf_machine(own_program());
    unsigned real = elf_machine("/proc/self/task/" + std::to_string(tid) + "/exe");
    ASSERT_NE(shown, 0u);
    ASSERT_NE(real, 0u);
    EXPECT_EQ(under_emulator(), shown != real) << "machine " << shown << ", run by machine " << real;
}

TEST(Emulation, CommandLinesWithoutTheEmulatorInFront)
{
    using argv = std::vector<std::string>;
    struct Case {
        argv shown;
        argv program;
    } cases[] = {
        {{"/usr/sbin/hyd"}, {"/usr/sbin/hyd"}},
        {{"hivo_relay", "-d"}, {"hivo_relay", "-d"}},
        {{"/usr/libexec/qemu-binfmt/aarch64-binfmt-P", "/r/usr/sbin/hyd", "hyd", "-f"}, {"hyd", "-f"}},
        {{"/usr/libexec/qemu-binfmt/arm-binfmt-P", "/r/usr/sbin/hyd", "/r/usr/sbin/hyd"},
         {"/r/usr/sbin/hyd"}},
        {{"/usr/bin/qemu-aarch64-static", "/r/usr/sbin/hyd", "-f"}, {"/r/usr/sbin/hyd", "-f"}},
        {{"qemu-arm", "ps"}, {"ps"}},
        // An emulator alone, or a program that only looks like one, stays as it is.
        {{"/usr/bin/qemu-arm-static"}, {"/usr/bin/qemu-arm-static"}},
        {{"/usr/libexec/qemu-binfmt/arm-binfmt-P", "/r/x"}, {"/usr/libexec/qemu-binfmt/arm-binfmt-P", "/r/x"}},
        {{"/opt/myqemu-tools/run", "x"}, {"/opt/myqemu-tools/run", "x"}},
        {{}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(guest_command_line(c.shown), c.program) << (c.shown.empty() ? "" : c.shown[0]);
}

TEST(Emulation, HostProgramsStartedByThisProgramAreHandedNoForeignLibrary)
{
    EXPECT_EQ(shell_output("sh -c 'echo ran'"), "ran\n");
}

TEST(Emulation, ProgramsOfTheTargetStartedThroughTheHostShellKeepTheLogCapture)
{
    std::string out = shell_output("sh -c '\"$0\" --gtest_filter=NodeLog.OneLinePerRecordWithPriorityIdentityAndPid' " +
                                   own_program());
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}
