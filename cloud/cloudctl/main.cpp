// cloudctl COMMAND ARGUMENTS: the command line, the usage text and the command table.
#include "cloudctl.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace cloudctl {
namespace {

// One row of the command table. Both bounds are inclusive, and run may index args only up to
// min_args without checking the size itself.
struct Command {
    const char *word;
    size_t min_args, max_args;  // words after the command word
    int (*run)(const Args &);
};

// As max_args this makes the upper test true for every count, so surplus words reach the command.
const size_t any = SIZE_MAX;

// Tested in this order; the first word that matches with an accepted count runs.
const Command commands[] = {
    {"report_uninit_device_info", 1, 1, report_uninit_device_info},
    {"signin", 2, 2, signin},
    {"available", 1, 1, available},
    {"bind", 1, any, bind},
    {"publish", 0, 0, publish},
    {"enable_ddns", 1, 1, enable_ddns},
    {"set_ddns_config", 1, any, set_ddns_config},
    {"get_ddns_config", 0, any, get_ddns_config},
    {"verify_device", 1, 1, verify_device},
    {"get_device_info", 0, 0, get_device_info},
    {"update_device_info", 0, 0, update_device_info},
    {"check_device_info", 0, 0, check_device_info},
    {"unbind", 0, 0, unbind},
    {"get_wan_ip", 0, 0, get_wan_ip},
    {"get_geoinfo", 0, 0, get_geoinfo},
    {"change_name", 1, 1, change_name},
    {"change_region", 1, 1, change_region},
    {"switch_to_centralized_mode", 1, any, switch_to_centralized_mode},
    {"get_user_access_token", 1, 1, get_user_access_token},
};

// Kept by hand next to the commands table and not derived from it: a new command needs an entry in
// both.
const char *const usage_lines[] = {
    "report_uninit_device_info uninit|complete|offline",
    "signin yid pw",
    "available device_name",
    "bind device_name [organization_id] [organization_site_id]",
    "publish",
    "enable_ddns [true|false]",
    "set_ddns_config [auto|manual|interface] [ipv4|interface]",
    "get_ddns_config",
    "verify_device device_token",
    "get_device_info",
    "update_device_info",
    "check_device_info",
    "unbind",
    "get_wan_ip",
    "get_geoinfo",
    "change_name device_name",
    "change_region global|china",
    "switch_to_centralized_mode organization_id [organization_site_id]",
    "get_user_access_token yid",
};

// Returns ret_usage so that main can end with it directly.
int usage(const char *program)
{
    std::printf("usage: %s command arguments:\n", program);
    std::printf("command list:\n");
    for (const char *line : usage_lines)
        std::printf("%s\n", line);
    std::printf("\n");
    return ret_usage;
}

}  // namespace
}  // namespace cloudctl

// The value returned by the command becomes the exit status, of which the system keeps the low
// eight bits: -1 is seen as 255.
int main(int argc, char *argv[])
{
    using namespace cloudctl;
    const char *program = argc > 0 ? argv[0] : "cloudctl";
    if (argc < 2)
        return usage(program);
    // Needs the argc check above, since argv + 2 would otherwise lie past argv + argc. With
    // exactly two words the range is empty.
    Args args(argv + 2, argv + argc);
    // A known word with a wrong count matches no row and ends in the usage text: "signin a" has
    // one argument where the row asks for two.
    for (const Command &c : commands)
        if (std::strcmp(argv[1], c.word) == 0 && args.size() >= c.min_args &&
            args.size() <= c.max_args)
            return c.run(args);
    return usage(program);
}
