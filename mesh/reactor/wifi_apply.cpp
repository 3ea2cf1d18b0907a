#include "wifi_apply.h"

#include "payloads.h"

#include <string>
#include <vector>

namespace {

std::string bit(uint32_t flags, uint32_t mask)
{
    return (flags & mask) != 0 ? "1" : "0";
}

void radio_apply(command_runner &run, std::vector<std::string> args)
{
    args.insert(args.begin(), "radio_apply");
    run.run_argv(args, nullptr, 0);
}

const char *band_vap_name(int32_t band)
{
    // The band comes from the message, so it is checked before it indexes the table; on null
    // apply_entry skips that entry and the loop goes on.
    if (band < 0 || static_cast<size_t>(band) >= sizeof vap_name / sizeof vap_name[0])
        return nullptr;
    return vap_name[band];
}

void apply_entry(command_runner &run, const wifi_entry &entry)
{
    const char *name = band_vap_name(entry.band);
    if (name == nullptr)
        return;
    uint32_t flags = entry.flags;
    radio_apply(run, {"-b", name,
                       "-I", get_text(entry.ssid),
                       "-H", bit(flags, WIFI_FLAG_HIDDEN),
                       "-s", get_text(entry.encryption),
                       "-p", get_text(entry.key),
                       "-r", get_text(entry.radius_server),
                       "-T", std::to_string(entry.radius_port),
                       "-w", bit(flags, WIFI_FLAG_DISABLED),
                       "-f", bit(flags, WIFI_FLAG_FAST_ROAMING),
                       "-C", std::to_string(entry.channel),
                       "-t", power_letter(flags),
                       "-m", bit(flags, WIFI_FLAG_MU_MIMO),
                       "-c", std::to_string(entry.rts),
                       "-W", std::to_string(entry.bandwidth)});
    // A second command carries the option that depends on the band: preamble for band 1, DFS for
    // the others.
    if (entry.band == 1)
        radio_apply(run,
                    {"-b", name, "-P", (flags & WIFI_FLAG_SHORT_PREAMBLE) != 0 ? "short" : "long"});
    else
        radio_apply(run, {"-b", name, "-d", bit(flags, WIFI_FLAG_DFS)});
}

}  // namespace

const char *power_letter(uint32_t flags)
{
    // Masking before shifting leaves the power field alone: 2 gives "m", while 0 or anything above
    // 2 gives "h".
    switch ((flags & WIFI_POWER_MASK) >> WIFI_POWER_SHIFT) {
    case 1:
        return "l";
    case 2:
        return "m";
    default:
        return "h";
    }
}

void handle_wifi_settings(reactor_context &ctx, const mesh_message &msg)
{
    auto settings = msg.payload_as<wifi_settings>();
    if (settings.version == wifi_conf_ver)
        return;
    command_runner &run = *ctx.commands;
    run.run_argv({"uci", "set", "wifi-system.@wifi-system[0].wifi_conf_ver=" +
                                    std::to_string(settings.version)},
                 nullptr, 0);
    wifi_conf_ver = settings.version;
    radio_apply(run, {"-S", std::to_string(settings.smart), "-B",
                 std::to_string(settings.band_steering)});

    // The entries that arrived whole; none when not even the head did.
    wifi_list_message list;
    read_counted_list(msg.payload, msg.payload_len, list);
    for (const wifi_entry &e : list.entries)
        apply_entry(run, e);
    radio_apply(run, {"-e"});
}
