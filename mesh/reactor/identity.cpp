/*
 * Collects the node's identity and Wi-Fi settings version by running uci and boardinfo and reading
 * their output into fixed buffers. The version text is also split into the global fw_ver, which
 * the join code sends to the central node, so read_identity has to run before messages are served.
 */
#include "identity.h"

#include "hivo_log.h"

#include <cstdio>
#include <cstdlib>

static constexpr const char log_module[] = "hivo_reactor";

const char *model_name_for(std::string_view board_model)
{
    return board_model == "M7X" ? "HivoPlus-300A" : "Hivo-300A";
}

void read_identity(command_runner &run, node_identity &identity)
{
    run.run_line("uci get wifi-system.@wifi-system[0].role", identity.role, sizeof identity.role);
    run.run_line("boardinfo SERNO", identity.serial, sizeof identity.serial);
    // The raw board model gets its own buffer because identity.model receives the translated name.
    char board_model[sizeof identity.model];
    run.run_line("boardinfo MN", board_model, sizeof board_model);
    run.run_line("boardinfo VERSION", identity.version, sizeof identity.version);

    // Parts that do not match stay 0.
    fw_ver[0] = fw_ver[1] = fw_ver[2] = fw_ver[3] = 0;
    std::sscanf(identity.version, "%hu.%hu.%hu.%03hu", &fw_ver[0], &fw_ver[1], &fw_ver[2],
                &fw_ver[3]);
    std::snprintf(identity.model, sizeof identity.model, "%s", model_name_for(board_model));

    LOG_I("Role is %s, Serial No. = %s, FW Ver. = %s\n", identity.role, identity.serial,
          identity.version);
}

uint32_t read_wifi_conf_ver(command_runner &run)
{
    // Room for the ten digits of the largest uint32_t, 4294967295, and the ending zero.
    char text[12];
    run.run_line("uci get wifi-system.@wifi-system[0].wifi_conf_ver", text, sizeof text);
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}
