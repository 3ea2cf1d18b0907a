#include "build_tree.h"

#include "child_process.h"
#include "files.h"
#include "node_plan.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char *const node_programs[] = {
    "hyd", "hyd.init", "ps", "killall", "journal_call", "hivo_relay", "hivo_reactor",
    "hivo_send", "uci", "boardinfo", "rowctl", "sysdb_init", "radio_apply", "role_switch",
    "image_fetch", "node_flash", "factory_wipe", "init_system", "imgtool", "wifi_infod",
    "node_reporter", "svcinvoke", "nodenet", "hivo_capture"};

// e_machine numbers of the ELF standard.
constexpr uint16_t em_s390 = 22, em_arm = 40, em_x86_64 = 62, em_aarch64 = 183, em_mips = 8;

const processor_kind processors[] = {
    {"x86-64", "qemu-x86_64", em_x86_64, true, false},
    {"aarch64", "qemu-aarch64", em_aarch64, true, false},
    {"armhf", "qemu-arm", em_arm, false, false},
    {"mipsel", "qemu-mipsel", em_mips, false, false},
    {"s390x", "qemu-s390x", em_s390, true, true},
};

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n'))
        s.pop_back();
    size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : s.substr(start);
}

// What keeps binfmt_misc from handing a program of `p` to its emulator, empty when nothing.
std::string emulator_problem(const processor_kind &p, const std::string &binfmt_dir)
{
    std::string entry = binfmt_dir + "/" + p.emulator, text;
    if (!read_file(entry, text))
        return std::string(p.emulator) + " is not registered with binfmt_misc (no " + entry +
               "; scripts/cross " + p.name + " registers it)";
    std::istringstream lines(text);
    std::string first, line, interpreter;
    std::getline(lines, first);
    while (std::getline(lines, line))
        if (line.rfind("interpreter ", 0) == 0)
            interpreter = line.substr(12);
    if (first != "enabled")
        return std::string(p.emulator) + " is registered with binfmt_misc but not enabled (" + entry +
               " says \"" + first + "\"; update-binfmts --enable " + p.emulator + " enables it)";
    if (interpreter.empty() || access(interpreter.c_str(), X_OK) != 0)
        return std::string(p.emulator) + "'s binfmt_misc entry names the emulator \"" + interpreter +
               "\", which is not there (qemu-user-static installs it)";
    return {};
}

// The processor of the program at `path`, nullptr when it is none of the known ones.
const processor_kind *program_processor(const std::string &path)
{
    unsigned char head[20] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(head), sizeof head);
    return elf_processor(head, static_cast<size_t>(in.gcount()));
}

// Runs one program of the tree that needs nothing of a node: uci showing the settings of a
// folder that does not exist ends with 0 and says nothing. Anything else means the processor's
// programs cannot run here (a missing loader or library of the target, a failing emulator).
std::string probe_problem(const build_tree &tree, const processor_kind &p)
{
    spawn_options o;
    o.argv = {tree.program("uci"), "-c", tree.lib + "/no-such-folder", "show"};
    o.env = {"PATH=/usr/bin:/bin", "LANG=C"};
    o.own_env = true;
    o.in = child_stream::nothing();
    o.out = child_stream::piped();
    o.err = child_stream::piped();
    run_limits limits;
    limits.timeout_ms = 30000;
    limits.out_limit = 4096;
    run_result r = run_program(o, limits);
    if (r.status == 0)
        return {};
    std::string why = !r.started ? std::strerror(r.error)
                      : r.timed_out ? "no end within 30 s"
                                    : "exit status " + std::to_string(r.status);
    std::string said = trimmed(r.err.substr(0, 300));
    return "the " + std::string(p.name) + " programs of " + tree.bin + " do not run here (" +
           tree.program("uci") + ": " + why + (said.empty() ? "" : ", \"" + said + "\"") + ")";
}

}  // namespace

build_tree locate_build_tree()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    fs::path bin = self.parent_path();
    fs::path lib = fs::weakly_canonical(bin / ".." / "lib", ec);
    return {bin.string(), ec ? (bin / ".." / "lib").string() : lib.string()};
}

std::string missing_programs(const build_tree &tree, const std::string &image)
{
    auto in_image = [&](const std::string &name) {
        return !image.empty() && (access((image + "/usr/sbin/" + name).c_str(), X_OK) == 0 ||
                                  access((image + "/usr/bin/" + name).c_str(), X_OK) == 0);
    };
    std::string missing;
    for (const char *name : node_programs)
        if (access(tree.program(name).c_str(), X_OK) != 0 && !in_image(name))
            missing += (missing.empty() ? "" : " ") + std::string(name);
    if (access((tree.lib + "/libnodelog.so").c_str(), R_OK) != 0)
        missing += (missing.empty() ? "" : " ") + std::string("libnodelog.so");
    return missing;
}

const processor_kind *find_processor(const std::string &name)
{
    for (const auto &p : processors)
        if (name == p.name)
            return &p;
    return nullptr;
}

const char *host_processor()
{
#if defined(__x86_64__)
    return "x86-64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "armhf";
#elif defined(__mips__) && defined(__MIPSEL__)
    return "mipsel";
#elif defined(__s390x__)
    return "s390x";
#else
#error "meshsim knows no processor name for this target"
#endif
}

std::string processor_names()
{
    std::string names;
    for (const auto &p : processors)
        names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

const processor_kind *elf_processor(const unsigned char *bytes, size_t size)
{
    if (size < 20 || std::memcmp(bytes, "\x7f" "ELF", 4) != 0)
        return nullptr;
    bool wide = bytes[4] == 2, big = bytes[5] == 2;
    if ((bytes[4] != 1 && !wide) || (bytes[5] != 1 && !big))
        return nullptr;
    uint16_t machine = big ? static_cast<uint16_t>(bytes[18] << 8 | bytes[19])
                           : static_cast<uint16_t>(bytes[19] << 8 | bytes[18]);
    for (const auto &p : processors)
        if (p.elf_machine == machine && p.wide == wide && p.big_endian == big)
            return &p;
    return nullptr;
}

build_tree cross_build_tree(const build_tree &own, const std::string &processor)
{
    fs::path top = fs::path(own.bin).parent_path().parent_path() / ("build-" + processor);
    return {(top / "bin").string(), (top / "lib").string()};
}

std::string cross_tree_problem(const build_tree &tree, const std::string &processor,
                               const std::string &binfmt_dir)
{
    const processor_kind *p = find_processor(processor);
    if (p == nullptr)
        return "no processor \"" + processor + "\" (" + processor_names() + ")";
    std::string top = fs::path(tree.bin).parent_path().string();
    std::string build = "scripts/cross " + processor + " --build-only builds it";
    std::error_code ec;
    if (!fs::is_directory(tree.bin, ec))
        return "no " + processor + " build in " + top + " (" + build + ")";
    std::string missing = missing_programs(tree);
    if (!missing.empty())
        return "the " + processor + " build in " + top + " lacks " + missing + " (" + build + ")";
    for (const char *name : {"hivo_relay", "hyd", "uci"}) {
        const processor_kind *built = program_processor(tree.program(name));
        if (built != p)
            return tree.program(name) + " is " +
                   (built ? "a program of " + std::string(built->name) : std::string("no program of a known processor")) +
                   ", not of " + processor + " (" + build + ")";
    }
    if (processor == host_processor())
        return {};
    std::string problem = emulator_problem(*p, binfmt_dir);
    return problem.empty() ? probe_problem(tree, *p) : problem;
}

bool parse_node_processors(const std::string &text, long satellites, std::map<int, std::string> &out,
                           std::string &error)
{
    std::map<int, std::string> found;
    std::string hint = " (--arch NODE=PROCESSOR,...: nodes cap, sat1 ... sat" + std::to_string(satellites) +
                       "; processors " + processor_names() + ")";
    if (text.empty()) {
        error = "--arch needs at least one NODE=PROCESSOR" + hint;
        return false;
    }
    std::istringstream entries(text);
    std::string entry;
    size_t count = 0;
    while (std::getline(entries, entry, ',')) {
        ++count;
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) {
            error = "\"" + entry + "\" is not NODE=PROCESSOR" + hint;
            return false;
        }
        std::string node = entry.substr(0, eq), processor = entry.substr(eq + 1);
        int index = -1;
        for (int i = 0; i <= satellites && index < 0; ++i)
            if (node == node_name(i))
                index = i;
        if (index < 0) {
            error = "no node " + node + " in this mesh" + hint;
            return false;
        }
        if (find_processor(processor) == nullptr) {
            error = "no processor \"" + processor + "\" for " + node + hint;
            return false;
        }
        if (!found.emplace(index, processor).second) {
            error = node + " is named twice in --arch";
            return false;
        }
    }
    // getline drops an empty last entry: "sat1=armhf," names one node but is not well formed.
    if (count == 0 || text.back() == ',') {
        error = "\"" + text + "\" ends with an empty entry" + hint;
        return false;
    }
    out = std::move(found);
    return true;
}

std::string node_processors_text(const std::map<int, std::string> &processors)
{
    std::string text;
    for (const auto &[index, processor] : processors)
        text += (text.empty() ? "" : ",") + node_name(index) + "=" + processor;
    return text;
}
