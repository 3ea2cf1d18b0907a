// uci: reads and changes the node's configuration files under /etc/config.
//
//   uci [-q] [-c DIR] get KEY            the value of an option (list values joined by blanks)
//                                        or the type of a section
//   uci [-q] [-c DIR] set KEY=VALUE      an option, or a section's type; staged until commit
//   uci [-q] [-c DIR] add_list KEY=VALUE
//   uci [-q] [-c DIR] delete KEY
//   uci [-q] [-c DIR] add CONFIG TYPE    a new anonymous section; prints its name
//   uci [-q] [-c DIR] show [KEY]
//   uci [-q] [-c DIR] changes [CONFIG]
//   uci [-q] [-c DIR] commit [CONFIG]
//   uci [-q] [-c DIR] revert KEY
//
// KEY is config[.section[.option]], the section a name or @type[index]. Changes are staged in
// /tmp/.uci and seen by every later read. A missing entry: "uci: Entry not found" on standard
// error and exit status 1; any other error likewise with its reason.
#include "journal.h"
#include "noderoot.h"
#include "uci_config.h"
#include "escape.h"
#include "uci_key.h"
#include "uci_store.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr const char not_found[] = "Entry not found";
constexpr const char invalid[] = "Invalid argument";

bool quiet = false;

int fail(const std::string &reason)
{
    if (!quiet)
        std::fprintf(stderr, "uci: %s\n", reason.c_str());
    return 1;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: uci [-q] [-c DIR] COMMAND [ARG]\n"
                 "  get KEY | set KEY=VALUE | add_list KEY=VALUE | delete KEY | add CONFIG TYPE\n"
                 "  show [KEY] | changes [CONFIG] | commit [CONFIG] | revert KEY\n");
}

std::string joined(const uci_option &o, bool quoted)
{
    std::string out;
    for (const auto &v : o.values) {
        if (!out.empty())
            out += ' ';
        out += quoted ? shell_quoted(v) : v;
    }
    return out;
}

// Loads the key's configuration and finds its section; 0 or the exit status of the failure.
int load_section(const uci_store &store, const uci_key &key, uci_config &config, int &section)
{
    std::string error;
    if (!store.exists(key.config))
        return fail(not_found);
    if (!store.load(key.config, config, error))
        return fail(error);
    section = uci_resolve(config, key);
    return 0;
}

int cmd_get(const uci_store &store, const std::string &arg)
{
    uci_key key;
    if (!uci_parse_key(arg, false, key) || !key.has_section())
        return fail(invalid);
    uci_store::lock lock(store, key.config, false);
    uci_config config;
    int at = -1;
    if (int rc = load_section(store, key, config, at))
        return rc;
    if (at < 0)
        return fail(not_found);
    uci_section &s = config.sections[static_cast<size_t>(at)];
    if (!key.has_option()) {
        std::printf("%s\n", s.type.c_str());
        return 0;
    }
    const uci_option *o = s.find(key.option);
    if (o == nullptr)
        return fail(not_found);
    std::printf("%s\n", joined(*o, false).c_str());
    return 0;
}

// set, add_list and delete: one staged change for an existing configuration.
int cmd_change(const uci_store &store, const std::string &command, const std::string &arg)
{
    bool with_value = command != "delete";
    uci_key key;
    if (!uci_parse_key(arg, with_value, key) || !key.has_section() || key.has_value != with_value)
        return fail(invalid);
    if (command == "add_list" && !key.has_option())
        return fail(invalid);
    uci_store::lock lock(store, key.config, true);
    uci_config config;
    int at = -1;
    if (int rc = load_section(store, key, config, at))
        return rc;

    std::string name = at >= 0 ? config.sections[static_cast<size_t>(at)].name : key.section;
    std::string target = key.config + "." + name + (key.has_option() ? "." + key.option : "");
    char op = command == "delete" ? '-' : command == "add_list" ? '|' : '\0';
    if (at < 0 && (op != '\0' || key.has_option() || key.by_type))
        return fail(not_found);  // only "set config.name=type" creates a section
    if (op == '-' && key.has_option() &&
        config.sections[static_cast<size_t>(at)].find(key.option) == nullptr)
        return fail(not_found);
    if (op == '\0' && !key.has_option() && !uci_valid_type(key.value))
        return fail(invalid);
    if (!store.stage(key.config, uci_change(op, target, key.value)))
        return fail("I/O error");
    return 0;
}

int cmd_add(const uci_store &store, const std::string &config_name, const std::string &type)
{
    if (!uci_valid_type(config_name) || !uci_valid_type(type))
        return fail(invalid);
    uci_store::lock lock(store, config_name, true);
    if (!store.exists(config_name))
        return fail(not_found);
    uci_config config;
    std::string error;
    if (!store.load(config_name, config, error))
        return fail(error);
    std::string name = config.new_anonymous_name(type);
    if (!store.stage(config_name, uci_change('+', config_name + "." + name, type)))
        return fail("I/O error");
    std::printf("%s\n", name.c_str());
    return 0;
}

void show_section(const std::string &config_name, const uci_config &config, size_t i,
                  const std::string &option)
{
    const uci_section &s = config.sections[i];
    std::string prefix = config_name + "." + config.reference(i);
    if (option.empty())
        std::printf("%s=%s\n", prefix.c_str(), s.type.c_str());
    for (const auto &o : s.options)
        if (option.empty() || o.name == option)
            std::printf("%s.%s=%s\n", prefix.c_str(), o.name.c_str(), joined(o, true).c_str());
}

int cmd_show(const uci_store &store, const std::string &arg)
{
    if (arg.empty()) {
        for (const auto &name : store.configs())
            if (int rc = cmd_show(store, name))
                return rc;
        return 0;
    }
    uci_key key;
    if (!uci_parse_key(arg, false, key))
        return fail(invalid);
    uci_store::lock lock(store, key.config, false);
    uci_config config;
    int at = -1;
    if (int rc = load_section(store, key, config, at))
        return rc;
    if (!key.has_section()) {
        for (size_t i = 0; i < config.sections.size(); ++i)
            show_section(key.config, config, i, "");
        return 0;
    }
    if (at < 0)
        return fail(not_found);
    const uci_section &s = config.sections[static_cast<size_t>(at)];
    if (key.has_option() && s.options.end() == std::find_if(s.options.begin(), s.options.end(),
                                                             [&](const uci_option &o) {
                                                                 return o.name == key.option;
                                                             }))
        return fail(not_found);
    show_section(key.config, config, static_cast<size_t>(at), key.option);
    return 0;
}

// The configurations a changes or commit call is about: the one named, or every one with
// staged changes. False for a name that is no configuration name.
bool named_configs(const uci_store &store, const std::string &config_name,
                   std::vector<std::string> &names)
{
    if (config_name.empty())
        names = store.staged_configs();
    else if (uci_valid_type(config_name))
        names.push_back(config_name);
    else
        return false;
    return true;
}

int cmd_changes(const uci_store &store, const std::string &config_name)
{
    std::vector<std::string> names;
    if (!named_configs(store, config_name, names))
        return fail(invalid);
    for (const auto &name : names) {
        uci_store::lock lock(store, name, false);
        std::fputs(store.staged(name).c_str(), stdout);
    }
    return 0;
}

int cmd_commit(const uci_store &store, const std::string &config_name)
{
    std::vector<std::string> names;
    if (!named_configs(store, config_name, names))
        return fail(invalid);
    for (const auto &name : names) {
        uci_store::lock lock(store, name, true);
        std::string error;
        if (!store.staged(name).empty() && !store.exists(name))
            return fail(not_found);
        if (!store.commit(name, error))
            return fail(error);
    }
    return 0;
}

int cmd_revert(const uci_store &store, const std::string &arg)
{
    uci_key key;
    if (!uci_parse_key(arg, false, key))
        return fail(invalid);
    uci_store::lock lock(store, key.config, true);
    std::string target = key.config;
    if (key.has_section()) {
        uci_config config;
        int at = -1;
        if (int rc = load_section(store, key, config, at))
            return rc;
        target += "." + (at >= 0 ? config.sections[static_cast<size_t>(at)].name : key.section);
        if (key.has_option())
            target += "." + key.option;
    }
    std::string error;
    if (!store.revert(key.config, target, error))
        return fail(error);
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    std::string config_dir = "/etc/config";
    int opt;
    while ((opt = getopt(argc, argv, "+qc:")) != -1) {
        if (opt == 'q') {
            quiet = true;
        } else if (opt == 'c') {
            config_dir = optarg;
        } else {
            usage();
            return 1;
        }
    }
    if (optind >= argc) {
        usage();
        return 1;
    }
    uci_store store(node_path(std::string_view(config_dir)), node_path(std::string_view("/tmp/.uci")),
                    "/tmp/.uci");
    std::string command = argv[optind];
    int args = argc - optind - 1;
    std::string arg = args >= 1 ? argv[optind + 1] : "";

    if (command == "get" && args == 1)
        return cmd_get(store, arg);
    if ((command == "set" || command == "add_list" || command == "delete") && args == 1)
        return cmd_change(store, command, arg);
    if (command == "add" && args == 2)
        return cmd_add(store, arg, argv[optind + 2]);
    if (command == "show" && args <= 1)
        return cmd_show(store, arg);
    if (command == "changes" && args <= 1)
        return cmd_changes(store, arg);
    if (command == "commit" && args <= 1)
        return cmd_commit(store, arg);
    if (command == "revert" && args == 1)
        return cmd_revert(store, arg);
    usage();
    return 1;
}
