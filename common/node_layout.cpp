#include "node_layout.h"

#include "emulation.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

const char *const node_base_folders[] = {"bin", "etc/config", "etc/init.d", "etc/system/database", "tmp",
                                         "usr/bin", "usr/sbin", "sbin", "var/run", "var/log"};
const size_t node_base_folder_count = sizeof node_base_folders / sizeof node_base_folders[0];

bool make_node_folders(const std::string &root, const std::vector<std::string> &extra, std::string &error)
{
    // The base folders come first, so tmp exists by the time its mode is set.
    std::vector<std::string> folders(node_base_folders, node_base_folders + node_base_folder_count);
    folders.insert(folders.end(), extra.begin(), extra.end());
    for (const auto &folder : folders) {
        std::error_code ec;
        // A folder that already exists is no error, so a root can be laid out again.
        fs::create_directories(root + "/" + folder, ec);
        if (ec) {
            error = "cannot create " + root + "/" + folder + ": " + ec.message();
            return false;
        }
    }
    // Set separately because the umask may have cut the mode at creation; the leading 1 is the
    // sticky bit.
    if (chmod((root + "/tmp").c_str(), 01777) < 0) {
        error = "cannot make " + root + "/tmp world-writable";
        return false;
    }
    return true;
}

namespace {

// A sanitizer options variable of this process's environment, with each NAME=VALUE of
// `needed` (colon-separated) added unless the variable already sets NAME.
std::string sanitizer_options(const char *name, const std::string &needed)
{
    const char *own = std::getenv(name);
    std::string value = own ? own : "";
    size_t at = 0;
    while (at < needed.size()) {
        size_t colon = needed.find(':', at);
        std::string item = needed.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        std::string key = item.substr(0, item.find('=') + 1);
        // The key keeps its '=' and must stand at the start or after a colon, so a longer name is
        // no match. With "detect_leaks=0" already set, needing
        // "verify_asan_link_order=0:detect_leaks=1" gives
        // "detect_leaks=0:verify_asan_link_order=0".
        bool set = value.rfind(key, 0) == 0 || value.find(":" + key) != std::string::npos;
        if (!set)
            value = value.empty() ? item : value + ":" + item;
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    return std::string(name) + "=" + value;
}

}  // namespace

void set_env_entry(std::vector<std::string> &env, const std::string &name, const std::string &value)
{
    // With the '=' included, setting PATH leaves an entry such as PATH_INFO alone.
    std::string prefix = name + "=";
    for (auto &kv : env)
        if (kv.rfind(prefix, 0) == 0) {
            kv = prefix + value;
            return;
        }
    env.push_back(prefix + value);
}

std::vector<std::string> node_environment(const std::string &root, const std::string &lib_dir,
                                          const std::vector<std::string> &extra,
                                          const std::string &extra_preload)
{
    // Under an emulator the capture is handed to the emulated programs only.
    std::string wanted = lib_dir + "/libnodelog.so";
    if (!extra_preload.empty())
        wanted += ":" + extra_preload;
    auto [preload, libraries] = preload_variable(wanted);
    std::vector<std::string> env = {
        "NODE_ROOT=" + root,
        "PATH=" + root + "/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
        preload + "=" + libraries,
        "LANG=C",
        "TZ=UTC",
        // The system-log capture is preloaded ahead of the sanitizer runtime of a sanitizer build.
        sanitizer_options("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"),
        sanitizer_options("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"),
    };
    if (const char *home = std::getenv("HOME"))
        env.push_back(std::string("HOME=") + home);
    for (const auto &kv : extra) {
        size_t eq = kv.find('=');
        set_env_entry(env, kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
    }
    return env;
}
