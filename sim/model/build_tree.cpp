#include "build_tree.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char *const node_programs[] = {
    "hyd", "hyd.init", "ps", "killall", "journal_call", "hivo_relay", "hivo_reactor",
    "hivo_send", "uci", "boardinfo", "rowctl", "sysdb_init", "radio_apply", "role_switch",
    "image_fetch", "node_flash", "factory_wipe", "init_system", "imgtool", "wifi_infod",
    "node_reporter", "svcinvoke", "nodenet", "hivo_capture"};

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

std::string missing_programs(const build_tree &tree)
{
    std::string missing;
    for (const char *name : node_programs)
        if (access(tree.program(name).c_str(), X_OK) != 0)
            missing += (missing.empty() ? "" : " ") + std::string(name);
    if (access((tree.lib + "/libnodelog.so").c_str(), R_OK) != 0)
        missing += (missing.empty() ? "" : " ") + std::string("libnodelog.so");
    return missing;
}
