// The default files of a node (packaging/node/) as the node's programs read them.
#include "files.h"
#include "kickd_table.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

const std::string uci_defaults = std::string(HIVO_NODE_DEFAULTS) + "/uci-defaults/90-hivo-wifi-system";

}  // namespace

TEST(NodeDefaults, KickdTableLoadsWithNoActions)
{
    std::string text = read_file(std::string(HIVO_NODE_DEFAULTS) + "/kickd.json");
    ASSERT_FALSE(text.empty());
    service_lists services;
    EXPECT_EQ(load_table(text, services), 0);
    for (const auto &[bit, list] : services)
        EXPECT_TRUE(list.empty()) << "event bit " << bit;
    // Every event of the table is named, so an image adds actions without a new key.
    Json::Value root;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(text, root));
    for (const auto &flag : flag_table)
        EXPECT_TRUE(root.isMember(flag.name)) << flag.name;
}

// The uci defaults on a node without mesh settings, and on one that has them.
TEST(NodeDefaults, UciDefaultsSetUpANewNodeOnly)
{
    struct Case {
        const char *name;
        const char *config;  // etc/config/wifi-system before; nullptr: none
        const char *role, *mode, *version;
    };
    const Case cases[] = {
        {"no file", nullptr, "init", "init", "0"},
        {"empty file", "", "init", "init", "0"},
        {"central node", "config wifi-system\n\toption role 'cap'\n\toption wifi_conf_ver '7'\n", "cap",
         "", "7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ts::Node node("defaults");
        node.install_tool("uci");
        node.set_env("IPKG_INSTROOT", node.root());
        if (c.config)
            node.write_file("/etc/config/wifi-system", c.config);
        ts::Result r = node.run({"/bin/sh", uci_defaults});
        EXPECT_EQ(r.status, 0) << r.err;
        // Settings a node has are left exactly as they are.
        if (c.config && c.config[0]) {
            EXPECT_EQ(node.read_file("/etc/config/wifi-system"), c.config);
        }
        auto get = [&](const std::string &key) {
            return node.run({"uci", "-q", "get", "wifi-system.@wifi-system[0]." + key}).out;
        };
        EXPECT_EQ(get("role"), std::string(c.role) + "\n");
        EXPECT_EQ(get("mode"), c.mode[0] ? std::string(c.mode) + "\n" : "");
        EXPECT_EQ(get("wifi_conf_ver"), std::string(c.version) + "\n");
        // A second run (the next boot, had the first failed) changes nothing.
        std::string before = node.read_file("/etc/config/wifi-system");
        EXPECT_EQ(node.run({"/bin/sh", uci_defaults}).status, 0);
        EXPECT_EQ(node.read_file("/etc/config/wifi-system"), before);
    }
}
