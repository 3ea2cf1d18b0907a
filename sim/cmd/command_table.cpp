#include "command_table.h"

#include "commands.h"
#include "node_plan.h"

#include "watch.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <unistd.h>

namespace {

using opt = command_option;

constexpr long max_timeout = 3600;

std::string signal_problem(const std::string &name)
{
    int sig = 0;
    return signal_number(name, sig) ? "" : "unknown signal " + name + " (TERM, KILL, INT, HUP)";
}

// --preload: absolute paths of readable files, colon-separated.
std::string preload_problem(const std::string &value)
{
    for (size_t at = 0; at <= value.size();) {
        size_t colon = std::min(value.find(':', at), value.size());
        std::string library = value.substr(at, colon - at);
        if (library.empty() || library[0] != '/' || access(library.c_str(), R_OK) != 0)
            return "--preload takes absolute paths of libraries, colon-separated: no library " +
                   (library.empty() ? std::string("\"\"") : library);
        at = colon + 1;
    }
    return {};
}

// --node-env NAME=VALUE: an upper-case name of no variable that meshsim gives the nodes itself.
std::string node_env_problem(const std::string &value)
{
    static const char *const own[] = {"NODE_ROOT", "PATH", "LD_PRELOAD", "QEMU_SET_ENV", "LD_LIBRARY_PATH",
                                      "SON_MAC", "SON_AIR", "MESHSIM_NODE", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                      "LANG", "TZ", "HOME", "ROLE_SWITCH_APPLY", "IMAGE_FETCH_SOURCE"};
    size_t eq = value.find('=');
    std::string name = value.substr(0, eq);
    bool plain = eq != std::string::npos && !name.empty() &&
                 name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
    for (const char *n : own)
        plain = plain && name != n;
    return plain ? "" : "--node-env takes NAME=VALUE, an upper-case NAME that meshsim does not set itself: " + value;
}

const opt timeout{"--timeout", opt::number, 1, max_timeout};

const command_entry commands[] = {
    {"up",
     {{"--satellites", opt::number, 0, MAX_SATELLITES}, {"--ssid"}, {"--key"}, {"--hostname"},
      {"--country"}, {"--image"}, {"--preload", opt::text, 0, 0, preload_problem},
      {"--node-env", opt::text, 0, 0, node_env_problem}, {"--arch"}},
     0, 0, "unexpected argument", false, mesh_need::none, up_command},
    {"down", {{"--clean", opt::flag}}, 0, 0, "unexpected argument", false, mesh_need::none,
     down_command},
    {"join", {timeout}, 0, 0, "unexpected argument", false, mesh_need::running, join_command},
    {"exec", {timeout, {"-t", opt::number, 1, max_timeout}}, 1, 1,
     "exec takes one node and a command after --", true, mesh_need::running, exec_command, true, nullptr,
     false, node_word::node},
    {"push-settings",
     {timeout, {"--channel-5g", opt::number, 36, 177}, {"--channel-24g", opt::number, 1, 14},
      {"--ssid"}, {"--key"}},
     0, 0, nullptr, false, mesh_need::running, push_settings_command},
    {"upgrade", {timeout}, 1, 1, "upgrade takes one satellite", false, mesh_need::running,
     upgrade_command, true, nullptr, false, node_word::satellite},
    {"rename", {timeout}, 2, 2, "rename takes a satellite and its new host name", false,
     mesh_need::running, rename_command, true, nullptr, false, node_word::satellite},
    {"kill", {timeout, {"--signal", opt::text, 0, 0, signal_problem}, {"--no-wait", opt::flag}}, 2, 2,
     "kill takes a node and one of hyd, reactor, relay", false, mesh_need::running, kill_command, true,
     nullptr, false, node_word::node},
    {"loss", {}, 0, 1, "loss takes one share", false, mesh_need::files, loss_command, true,
     loss_screen},
    {"status", {}, 0, 0, "unexpected argument", false, mesh_need::files, status_command},
    {"trace",
     {{"--svg"}, {"--pcap"}, {"--last", opt::number, 1, 1000000}, {"--from"}, {"--to"},
      {"--per-page", opt::number, 1, 1000}, {"--no-reports", opt::flag}, {"--follow", opt::flag}},
     0, 0, "unexpected argument", false, mesh_need::files, trace_command},
    {"demo", {{"--keep", opt::flag}, {"--image"}}, 0, 0, "unexpected argument", false, mesh_need::none,
     demo_command},
    {"env", {}, 1, 1, "env takes one node", false, mesh_need::files, env_command, true, nullptr, false,
     node_word::node},
    {"node", {}, 1, 1, "node takes one folder", false, mesh_need::none, node_command},
    {"keeper", {}, 0, any_count, nullptr, false, mesh_need::none, keeper_command, false},
};

// The first fault of the options' values, in the order of the table; empty when none.
std::string option_fault(const command_entry &e, command_args &a)
{
    for (const auto &o : e.options) {
        if (!a.has(o.name))
            continue;
        long ignored = 0;
        if (o.kind == opt::number && !a.number(o.name, o.low, o.high, ignored))
            return a.error();
        if (o.check != nullptr) {
            std::string why = o.check(a.value(o.name));
            if (!why.empty())
                return why;
        }
    }
    return "";
}

bool count_fits(const command_entry &e, const command_args &a)
{
    size_t n = a.positional().size();
    if (n < e.min_words || n > e.max_words)
        return false;
    return !e.command_after_dashes || (a.has_rest() && !a.rest().empty());
}

}  // namespace

int command_call::usage(const std::string &why) const
{
    std::fprintf(stderr, "meshsim %s: %s\n%s", entry.name, why.c_str(), usage_hint(entry.name).c_str());
    return 2;
}

long command_call::number(const std::string &name, long fallback) const
{
    long value = fallback;
    for (const auto &o : entry.options)
        if (o.name == name && o.kind == opt::number && args.has(name))
            parse_whole_number(args.value(name), o.low, o.high, value);
    return value;
}

bool command_call::load(mesh_state &mesh)
{
    if (!load_mesh(args, mesh, entry.mesh))
        return false;
    if (entry.first_word == node_word::none)
        return true;
    const std::string &which = args.positional()[0];
    node = entry.first_word == node_word::node ? node_arg(mesh, which) : joined_satellite(mesh, which);
    return node != nullptr;
}

void command_call::print(const char *format, ...) const
{
    if (quiet)
        return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
}

void command_call::tell(const std::string &line) const
{
    print("%s\n", line.c_str());
}

void command_call::say(const std::string &text) const
{
    if (!quiet)
        ::say(text);
}

const command_entry *find_command(const std::string &name)
{
    for (const auto &e : commands)
        if (name == e.name)
            return &e;
    return nullptr;
}

int run_command(const std::string &name, const words &w)
{
    const command_entry *e = find_command(name);
    return e == nullptr ? 2 : run_entry(*e, w);
}

int run_entry(const command_entry &entry, const words &w)
{
    const command_entry *e = &entry;
    if (e->screen != nullptr) {
        int status = e->screen(w);
        if (status >= 0)
            return status;
    }
    std::set<std::string> with_value = {"--dir"}, flags = {"-q", "--quiet", "-h", "--help"};
    for (const auto &o : e->options)
        (o.kind == opt::flag ? flags : with_value).insert(o.name);
    command_call call{*e, command_args(w, with_value, flags)};
    if (!e->command_after_dashes)
        call.args.rest_as_words();
    if (!call.args.ok()) {
        std::fprintf(stderr, "meshsim %s: %s\n%s", e->name, call.args.error().c_str(),
                     usage_hint(e->name).c_str());
        return 2;
    }
    if (e->help && (call.args.flag("--help") || call.args.flag("-h"))) {
        std::fputs(help_text(e->name).c_str(), stdout);
        return 0;
    }
    auto count_fault = [&] {
        return call.usage(e->count_error != nullptr ? e->count_error
                                                    : "unexpected argument " + call.args.positional()[0]);
    };
    if (e->count_first && !count_fits(*e, call.args))
        return count_fault();
    std::string fault = option_fault(*e, call.args);
    if (!fault.empty())
        return call.usage(fault);
    if (!count_fits(*e, call.args))
        return count_fault();
    call.quiet = call.args.flag("-q") || call.args.flag("--quiet");
    return e->run(call);
}

int cmd_up(const words &w) { return run_command("up", w); }
int cmd_down(const words &w) { return run_command("down", w); }
int cmd_join(const words &w) { return run_command("join", w); }
int cmd_exec(const words &w) { return run_command("exec", w); }
int cmd_push_settings(const words &w) { return run_command("push-settings", w); }
int cmd_upgrade(const words &w) { return run_command("upgrade", w); }
int cmd_kill(const words &w) { return run_command("kill", w); }
int cmd_loss(const words &w) { return run_command("loss", w); }
int cmd_rename(const words &w) { return run_command("rename", w); }
int cmd_status(const words &w) { return run_command("status", w); }
int cmd_trace(const words &w) { return run_command("trace", w); }
