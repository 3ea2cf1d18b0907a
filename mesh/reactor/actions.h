// Orders one node gives another (remote command, address renewal, host name, firmware upgrade,
// factory reset) and the result of a remote command, handed to the process that waits for it.
#pragma once

#include "reactor_context.h"

#include <string_view>

void handle_run_command(reactor_context &ctx, const mesh_message &msg);
void handle_command_result(reactor_context &ctx, const mesh_message &msg);
void handle_renew_dhcp(reactor_context &ctx, const mesh_message &msg);
void handle_set_hostname(reactor_context &ctx, const mesh_message &msg);
void handle_fw_upgrade(reactor_context &ctx, const mesh_message &msg);
void handle_factory_reset(reactor_context &ctx, const mesh_message &msg);

// True for a name that stays a plain file name in "/var/": not empty, not "." or "..", no '/'.
bool plain_image_name(std::string_view name);
