// ycloud_sim, the command that sets the library's state on a node.
#include "cloud_fixture.h"

#include <gtest/gtest.h>

namespace {

// Runs ycloud_sim on the node with `args` after the program's name. `input` is what a "load DOC -"
// command reads as its document.
ts::Result sim(ts::Node &node, std::vector<std::string> args, const std::string &input = "")
{
    args.insert(args.begin(), ts::bin("ycloud_sim"));
    return node.run(args, input);
}

}  // namespace

TEST(YcloudSim, SetsGetsAndRemovesMembersByPath)
{
    ts::Node node("ycloud-sim");
    EXPECT_EQ(sim(node, {"set", "cloud", "accounts/a@b.c/password", "pw"}).status, 0);
    // set-json stores the parsed value, where set stores its word as a string; get then prints a
    // string bare and an array as indented JSON.
    EXPECT_EQ(sim(node, {"set-json", "cloud", "accounts/a@b.c/orgs", "[1, 2]"}).status, 0);
    EXPECT_EQ(sim(node, {"get", "cloud", "accounts/a@b.c/password"}).out, "pw\n");
    EXPECT_EQ(sim(node, {"get", "cloud", "accounts/a@b.c/orgs"}).out, "[\n  1,\n  2\n]\n");
    Json::Value c = cloudtest::cloud(node);
    EXPECT_EQ(c["accounts"]["a@b.c"]["password"].asString(), "pw");

    EXPECT_EQ(sim(node, {"unset", "cloud", "accounts/a@b.c/password"}).status, 0);
    ts::Result r = sim(node, {"get", "cloud", "accounts/a@b.c/password"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ycloud_sim: accounts/a@b.c/password is not set\n");

    // A segment of digits is still a member name, not an array index: manual_ddns is an object
    // with the key "1".
    EXPECT_EQ(sim(node, {"set", "settings", "manual_ddns/1", "1.2.3.4"}).status, 0);
    EXPECT_EQ(cloudtest::settings(node)["manual_ddns"]["1"].asString(), "1.2.3.4");
}

TEST(YcloudSim, LoadsWholeDocumentsAndFaults)
{
    ts::Node node("ycloud-sim");
    EXPECT_EQ(sim(node, {"load", "settings", "-"}, R"({"yid": "x", "n": 1})").status, 0);
    // A load replaces the document instead of merging into it, so "n" from the first load must be
    // gone.
    EXPECT_EQ(sim(node, {"load", "settings", "-"}, R"({"yid": "y"})").status, 0);
    EXPECT_EQ(cloudtest::settings(node).getMemberNames(), std::vector<std::string>{"yid"});
    // An array is valid JSON but no object; it has to be refused before anything is stored.
    ts::Result bad = sim(node, {"load", "settings", "-"}, "[1]");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(cloudtest::settings(node)["yid"].asString(), "y") << "unchanged";

    node.write_file("/tmp/cloud.json", R"({"geoinfo": "here"})");
    EXPECT_EQ(sim(node, {"load", "cloud", node.path("/tmp/cloud.json")}).status, 0);
    EXPECT_EQ(sim(node, {"fail", "yorvex_id_signin", "1020006", "2"}).status, 0);
    // Without a count the fault gets no "times" member at all, rather than a zero.
    EXPECT_EQ(sim(node, {"fail", "nimbex_set_ddns_status", "7"}).status, 0);
    Json::Value c = cloudtest::cloud(node);
    EXPECT_EQ(c["geoinfo"].asString(), "here");
    EXPECT_EQ(c["faults"]["yorvex_id_signin"]["code"].asInt(), 1020006);
    EXPECT_EQ(c["faults"]["yorvex_id_signin"]["times"].asInt(), 2);
    EXPECT_FALSE(c["faults"]["nimbex_set_ddns_status"].isMember("times"));
    EXPECT_EQ(sim(node, {"clear-faults"}).status, 0);
    EXPECT_FALSE(cloudtest::cloud(node).isMember("faults"));

    EXPECT_EQ(sim(node, {"fail", "x", "notanumber"}).status, 1);
    // No command, a missing or unknown document and an unknown command must all fail; the exact
    // status is left open.
    for (auto args : std::vector<std::vector<std::string>>{{}, {"show"}, {"show", "other"}, {"bogus"}})
        EXPECT_NE(sim(node, args).status, 0);
}
