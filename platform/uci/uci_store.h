// The node's configurations: committed files in the configuration folder (/etc/config), and
// the changes staged by "uci set" and friends in the save folder (/tmp/.uci), one file per
// configuration, until "uci commit" writes them into the configuration file.
//
// A staged file holds one change per statement, a key with an operation in front:
//   wireless.cfg013a5c.ssid='Home'   set an option        wireless.main='wifi-iface'  set a section
//   -wireless.main.ssid              delete               |wireless.main.network='lan'  add to a list
//   +wireless.cfg02beef='wifi-iface' add an anonymous section
// Sections are named there by their (generated) names, so a change keeps its target.
#pragma once

#include "uci_config.h"

#include <string>
#include <vector>

class uci_store {
public:
    // `save_name` names the save folder in messages (the node's path); `save_dir` by default.
    uci_store(std::string config_dir, std::string save_dir, std::string save_name = "");

    // Holds the lock of one configuration for as long as it lives (shared or exclusive).
    class lock {
    public:
        lock(const uci_store &store, const std::string &config, bool exclusive);
        ~lock();
        lock(const lock &) = delete;
        lock &operator=(const lock &) = delete;

    private:
        int fd_ = -1;
    };

    bool exists(const std::string &config) const;
    // The configuration names of the configuration folder, sorted.
    std::vector<std::string> configs() const;
    // The configurations with staged changes, sorted.
    std::vector<std::string> staged_configs() const;

    // The committed file with the staged changes applied. False with `error` set, also when the
    // staged changes do not parse ("Parse error (...) at line L, byte B in /tmp/.uci/CONFIG").
    bool load(const std::string &config, uci_config &out, std::string &error) const;
    // The staged changes as text.
    std::string staged(const std::string &config) const;

    // Appends one change (the caller holds the exclusive lock).
    bool stage(const std::string &config, const std::string &change) const;
    // Writes the staged changes into the configuration file and drops them.
    bool commit(const std::string &config, std::string &error) const;
    // Drops the staged changes whose key is `key` or lies under it ("wireless.main"). A whole
    // configuration's changes go even when they do not parse; others then fail with `error`.
    bool revert(const std::string &config, const std::string &key, std::string &error) const;

private:
    std::string config_path(const std::string &config) const;
    std::string save_path(const std::string &config) const;
    bool read_staged(const std::string &config, std::vector<uci_statement> &changes,
                     std::string &error) const;

    std::string config_dir_, save_dir_, save_name_;
};

// One change as a staged statement: `op` ('\0' set, '-', '|', '+'), the key, and for all
// but a delete the value.
std::string uci_change(char op, const std::string &key, const std::string &value = "");

// Applies one staged statement to a configuration; a change whose section is gone is skipped.
void uci_apply(uci_config &config, const std::string &statement);
