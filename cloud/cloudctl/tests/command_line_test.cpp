// The command line: usage, argument counts, the ret line and the exit status.
#include "cloudctl_fixture.h"

namespace {

// Checks how cloudctl treats its command line as a whole. Rejected lines must print the full usage
// text built here, end with 255 and reach neither the library nor linkkeeper. Accepted commands
// must print the result code in the ret line and pass its low byte on as the exit status.
std::string usage_text(const std::string &prog)
{
    return "usage: " + prog + " command arguments:\n"
           "command list:\n"
           "report_uninit_device_info uninit|complete|offline\n"
           "signin yid pw\n"
           "available device_name\n"
           "bind device_name [organization_id] [organization_site_id]\n"
           "publish\n"
           "enable_ddns [true|false]\n"
           "set_ddns_config [auto|manual|interface] [ipv4|interface]\n"
           "get_ddns_config\n"
           "verify_device device_token\n"
           "get_device_info\n"
           "update_device_info\n"
           "check_device_info\n"
           "unbind\n"
           "get_wan_ip\n"
           "get_geoinfo\n"
           "change_name device_name\n"
           "change_region global|china\n"
           "switch_to_centralized_mode organization_id [organization_site_id]\n"
           "get_user_access_token yid\n"
           "\n";
}

}  // namespace

TEST_F(Cloudctl, NoArgumentsPrintsTheUsageAndEndsWith255)
{
    cloudtest::bound_device(node);
    ts::Result r = run({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, usage_text(prog));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(names().empty()) << "no library call";
}

TEST_F(Cloudctl, WrongWordsOrCountsAreNoCommand)
{
    cloudtest::bound_device(node);
    // The first word is the command, the rest its arguments. "SIGNIN" has the right argument
    // count, so only its case makes it fail; {""} passes one empty word, unlike a run with no
    // words.
    const std::vector<std::vector<std::string>> cases = {
        {"signin", "alice@example.com"},
        {"signin", "a", "b", "c"},
        {"publish", "x"},
        {"report_uninit_device_info"},
        {"report_uninit_device_info", "uninit", "x"},
        {"available"},
        {"available", "a", "b"},
        {"bind"},
        {"enable_ddns"},
        {"enable_ddns", "true", "x"},
        {"set_ddns_config"},
        {"verify_device"},
        {"get_device_info", "x"},
        {"update_device_info", "x"},
        {"check_device_info", "x"},
        {"unbind", "x"},
        {"get_wan_ip", "x"},
        {"get_geoinfo", "x"},
        {"change_name"},
        {"change_region", "china", "x"},
        {"switch_to_centralized_mode"},
        {"get_user_access_token"},
        {"get_user_access_token", "a", "b"},
        {"bogus"},
        {"SIGNIN", "a", "b"},
        {""},
    };
    for (const auto &args : cases) {
        ts::Result r = run(args);
        std::string label = args.at(0) + " with " + std::to_string(args.size() - 1) + " words";
        EXPECT_EQ(r.status, 255) << label;
        EXPECT_EQ(r.out, usage_text(prog)) << label;
    }
    // The call log keeps growing over the runs, so one look after the loop covers all the cases.
    EXPECT_TRUE(names().empty()) << "no command ran";
    EXPECT_TRUE(node.calls("linkkeeper").empty());
}

TEST_F(Cloudctl, ResultCodesAreTheExitStatus)
{
    cloudtest::bound_device(node);
    // The fault stays in force for later runs until clear-faults removes it.
    cloudtest::fail(node, "nimbex_device_get_info", 1020001);
    ts::Result r = run({"check_device_info"});
    EXPECT_EQ(r.out, ret_line(1020001));
    // An exit status holds only the low byte: 1020001 & 0xff is 97.
    EXPECT_EQ(r.status, status_of(1020001));

    cloudtest::sim(node, {"clear-faults"});
    r = run({"check_device_info"});
    EXPECT_EQ(r.out, ret_line(0));
    EXPECT_EQ(r.status, 0);
    // The log holds both runs. The first three names come from the failed one, so the context must
    // be cleaned up after an error too.
    EXPECT_EQ(names(), (std::vector<std::string>{"ycloud_init_ctx", "nimbex_device_get_info",
                                                 "ycloud_cleanup_ctx", "ycloud_init_ctx",
                                                 "nimbex_device_get_info", "ycloud_cleanup_ctx"}))
        << "every context is released";
}
