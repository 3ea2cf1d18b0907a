// image_fetch: the outcome a test sets, or a copy from the image source checked by its MD5.
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

// The first test only passes this through as an argument, while the second needs it to be the real
// digest of the content it writes.
const std::string image_md5 = "8f669f515cc39f1e5ffeb442adf07d08";  // md5 of "firmware\n"

}  // namespace

TEST(ImageFetch, ExitStatusSetByTheTest)
{
    ts::Node node("image_fetch");
    node.install("/usr/sbin/image_fetch", ts::bin("image_fetch"));
    node.write_file("/etc/image_fetch.status", "3\n");
    // No IMAGE_FETCH_SOURCE is set here, which alone would give 1 as at the end of the next test,
    // so a 3 can only come from the status file.
    auto r = node.run(
        {node.path("/usr/sbin/image_fetch"), "192.168.1.1", "0", "current_fw.img", image_md5});
    EXPECT_EQ(r.status, 3);
    ASSERT_EQ(node.calls("image_fetch").size(), 1u);
    EXPECT_EQ(node.calls("image_fetch")[0],
              std::vector<std::string>({node.path("/usr/sbin/image_fetch"), "192.168.1.1", "0",
                                        "current_fw.img", image_md5}));
    EXPECT_FALSE(node.exists("/var/current_fw.img"));
}

TEST(ImageFetch, CopiesFromTheSourceAndChecksTheMd5)
{
    ts::Node node("image_fetch");
    std::string tool = ts::bin("image_fetch");
    std::string source = node.path("/srv");
    node.write_file("/srv/current_fw.img", "firmware\n");
    node.set_env("IMAGE_FETCH_SOURCE", source);
    // Stops the test if constant and content disagree, since the rows below would then fail for
    // the wrong reason. md5sum prints the file name after the 32 digits, hence the cut.
    ASSERT_EQ(node.run({"md5sum", node.path("/srv/current_fw.img")}).out.substr(0, 32), image_md5);

    // Status 1 is a fetch that failed, 2 an argument that was refused. The "../srv" row names a
    // file that exists, so its 2 comes from the form of the name.
    struct Case {
        std::string image, md5;
        int status;
        bool fetched;
    } cases[] = {
        {"current_fw.img", image_md5, 0, true},
        {"current_fw.img", "8F669F515CC39F1E5FFEB442ADF07D08", 0, true},
        {"current_fw.img", std::string(32, '0'), 1, false},
        {"missing.img", image_md5, 1, false},
        {"../srv/current_fw.img", image_md5, 2, false},
        {"current_fw.img", "short", 2, false},
    };
    for (const auto &c : cases) {
        // Without this, the copy left by the second row would make the wrong-digest row look
        // fetched.
        node.remove("/var/current_fw.img");
        auto r = node.run({tool, "192.168.1.1", "0", c.image, c.md5});
        EXPECT_EQ(r.status, c.status) << c.image << " " << c.md5 << ": " << r.err;
        EXPECT_EQ(node.exists("/var/current_fw.img"), c.fetched) << c.image << " " << c.md5;
        if (c.fetched) {
            EXPECT_EQ(node.read_file("/var/current_fw.img"), "firmware\n");
        }
        EXPECT_FALSE(node.exists("/var/" + c.image + ".part"));
    }
    EXPECT_EQ(node.run({tool, "192.168.1.1", "0", "current_fw.img"}).status, 2);
    node.unset_env("IMAGE_FETCH_SOURCE");
    EXPECT_EQ(node.run({tool, "192.168.1.1", "0", "current_fw.img", image_md5}).status, 1);
    // Refused runs are journaled too: 6 rows and the 2 runs above make 8.
    EXPECT_EQ(node.calls("image_fetch").size(), std::size(cases) + 2);
}
