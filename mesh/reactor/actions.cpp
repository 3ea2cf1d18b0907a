#include "actions.h"

#include "hivo_log.h"
#include "noderoot.h"
#include "payloads.h"
#include "unique_fd.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_reactor";

void handle_run_command(reactor_context &ctx, const mesh_message &msg)
{
    auto request = msg.payload_as<action_run_command>();
    // The command text stays a single argument however many blanks it holds, and the order's
    // sender is the address given with -m.
    std::vector<std::string> argv = {"hivo_send", "-m", msg.sender, "-f", "1", "-a", "1",
                                     "-p", std::to_string(request.requester_pid),
                                     "-c", get_text(request.command)};
    if (request.status_only != 0)
        argv.emplace_back("-s");
    ctx.commands->run_argv(argv, nullptr, 0, true);
}

namespace {

// The reply FIFO of a waiting process, opened for writing without blocking, without creating
// it and without following a symlink; only a FIFO is ever written.
unique_fd open_reply_fifo(int32_t requester_pid)
{
    char name[32];
    std::snprintf(name, sizeof name, HIVO_REPLY_FIFO_FORMAT, static_cast<int>(requester_pid));
    // With O_NONBLOCK a write-only open of a FIFO that has no reader fails at once with ENXIO, so
    // a requester that has gone cannot hold up the reactor.
    unique_fd fd(open(node_path(std::string_view(name)).c_str(),
                      O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return fd;
    struct stat st;
    // The check is made on the open descriptor, not on the path, so the file examined is the very
    // one written to later.
    if (fstat(fd.get(), &st) < 0 || !S_ISFIFO(st.st_mode))
        return unique_fd();
    return fd;
}

}  // namespace

void handle_command_result(reactor_context &, const mesh_message &msg)
{
    auto result = msg.payload_as<action_command_result>();
    unique_fd fifo = open_reply_fifo(result.requester_pid);
    if (!fifo)
        return;  // nobody waits for it any more
    command_reply reply = reply_of(result);  // the FIFO stays on this node: host byte order
    ssize_t ignored = write(fifo.get(), &reply, sizeof reply);
    (void)ignored;
}

void handle_renew_dhcp(reactor_context &ctx, const mesh_message &)
{
    ctx.commands->run_argv({"svcinvoke", "NetworkService.RenewDHCPClientIP",
                            std::string("ifname=") + REACTOR_BRIDGE},
                           nullptr, 0);
}

void handle_set_hostname(reactor_context &ctx, const mesh_message &msg)
{
    auto order = msg.payload_as<action_set_hostname>();
    command_runner &run = *ctx.commands;
    // The order matters: uci set only stages the value, commit stores it, and the reload then
    // works from the stored configuration.
    run.run_argv({"uci", "set", "system.@system[0].hostname=" + get_text(order.hostname)}, nullptr,
                 0);
    run.run_line("uci commit system", nullptr, 0);
    run.run_argv({"/etc/init.d/system", "reload"}, nullptr, 0);
}

bool plain_image_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

void handle_fw_upgrade(reactor_context &ctx, const mesh_message &msg)
{
    auto order = msg.payload_as<action_fw_upgrade>();
    std::string image = get_text(order.image);
    // Checked before any program runs, because the name is appended to "/var/" below: "fw.bin"
    // gives "/var/fw.bin", while "../fw.bin" would lead out of that directory.
    if (!plain_image_name(image)) {
        LOG_E("Refuse firmware upgrade from %s: image name is not a plain file name\n", msg.sender);
        return;
    }
    command_runner &run = *ctx.commands;
    int fetched = run.run_argv({"/usr/sbin/image_fetch", get_text(order.server), "0", image,
                                get_md5(order)},
                               nullptr, 0);
    // Flashing depends on the fetch: any exit status other than 0 ends the upgrade with the node
    // unchanged by node_flash.
    if (fetched != 0)
        return;
    run.run_argv({"/usr/sbin/node_flash", "/var/" + image}, nullptr, 0);
}

void handle_factory_reset(reactor_context &ctx, const mesh_message &)
{
    ctx.commands->run_argv({"/sbin/factory_wipe"}, nullptr, 0);
}
