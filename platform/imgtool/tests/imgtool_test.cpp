#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

// Googletest makes a new fixture object for each test, and the node member exists before SetUp
// installs the tool on it.
class ImgtoolTest : public ::testing::Test {
protected:
    void SetUp() override { node.install_tool("imgtool"); }
    ts::Node node{"imgtool"};
};

TEST_F(ImgtoolTest, EncodedImageDecodesToItsVersionAndPayload)
{
    // The explicit length keeps the bytes after the embedded zero: 8 + 1 + 5 = 14. Built from the
    // bare literal, the string would end after "firmware".
    node.write_file("/tmp/payload.bin", std::string("firmware\0bytes", 14));
    auto enc = node.run({"imgtool", "-e", "-v", "1.2.3.004", "-m", "Hivo-300A", "-i",
                         "/tmp/payload.bin", "-o", "/var/www/firmware/current_fw.img"});
    // The folder has to exist: the tool makes no folders.
    EXPECT_EQ(enc.status, 1);
    // Written only for its side effect, the folder that the next run needs.
    node.write_file("/var/www/firmware/.keep", "");
    enc = node.run({"imgtool", "-e", "-v", "1.2.3.004", "-m", "Hivo-300A", "-i",
                    "/tmp/payload.bin", "-o", "/var/www/firmware/current_fw.img"});
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(node.read_file("/var/www/firmware/current_fw.img").size(), 64u + 14u);

    auto dec = node.run({"imgtool", "-d", "-i", "/var/www/firmware/current_fw.img", "-o",
                         "/tmp/out.bin"});
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(dec.out, "magic = HIVOIMG\nformat = 1\nversion = 1.2.3.004\nmodel = Hivo-300A\n"
                       "size = 14\n");
    EXPECT_EQ(node.read_file("/tmp/out.bin"), std::string("firmware\0bytes", 14));

    // /dev/null is the device, not a node file.
    dec = node.run({"imgtool", "-d", "-i", "/var/www/firmware/current_fw.img", "-o", "/dev/null"});
    EXPECT_EQ(dec.status, 0) << dec.err;
    EXPECT_NE(dec.out.find("\nversion = 1.2.3.004\n"), std::string::npos);
    EXPECT_FALSE(node.exists("/dev/null"));

    auto calls = node.calls("imgtool");
    // Two encodes and two decodes. The failed encode counts because main journals the call before
    // it parses anything.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3], (std::vector<std::string>{"imgtool", "-d", "-i",
                                                  "/var/www/firmware/current_fw.img", "-o",
                                                  "/dev/null"}));
}

// The image crosses between nodes (the central node builds it, a satellite of any processor
// decodes it): its numbers are little-endian on every host, byte for byte.
TEST_F(ImgtoolTest, HeaderNumbersAreLittleEndianOnEveryNode)
{
    node.write_file("/tmp/payload.bin", std::string(258, 'p'));
    ASSERT_EQ(node.run({"imgtool", "-e", "-v", "1.2.0.010", "-m", "M7S", "-i", "/tmp/payload.bin", "-o",
                        "/tmp/fw.img"})
                  .status,
              0);
    std::string image = node.read_file("/tmp/fw.img");
    ASSERT_EQ(image.size(), 64u + 258u);
    std::string expected("HIVOIMG\0"
                         "\x01\x00\x00\x00"  // format 1
                         "\x02\x01\x00\x00"  // 258 payload bytes
                         "1.2.0.010",
                         25);
    expected.append(32 - 9, '\0');
    expected += "M7S";
    expected.append(16 - 3, '\0');
    EXPECT_EQ(image.substr(0, 64), expected);

    // An image another node built, from its bytes alone.
    node.write_file("/tmp/other.img", expected + std::string(258, 'q'));
    auto dec = node.run({"imgtool", "-d", "-i", "/tmp/other.img", "-o", "/tmp/out.bin"});
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(dec.out, "magic = HIVOIMG\nformat = 1\nversion = 1.2.0.010\nmodel = M7S\nsize = 258\n");
    EXPECT_EQ(node.read_file("/tmp/out.bin"), std::string(258, 'q'));
}

TEST_F(ImgtoolTest, RejectsWhatIsNoImage)
{
    node.write_file("/tmp/payload.bin", "abc");
    ASSERT_EQ(node.run({"imgtool", "-e", "-v", "9.9.9.999", "-i", "/tmp/payload.bin", "-o",
                        "/tmp/good.img"})
                  .status,
              0);
    std::string good = node.read_file("/tmp/good.img");
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    // The good image is 64 + 3 = 67 bytes. Cut to 40 it lacks a whole header; at 66 or 68 bytes
    // the payload is 2 or 4 bytes against the 3 in the header.
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {{"short", good.substr(0, 40)},
                 {"magic", bad_magic},
                 {"truncated", good.substr(0, good.size() - 1)},
                 {"longer", good + "x"}};
    for (const auto &c : cases) {
        node.write_file("/tmp/x.img", c.content);
        auto r = node.run({"imgtool", "-d", "-i", "/tmp/x.img", "-o", "/dev/null"});
        EXPECT_EQ(r.status, 1) << c.name;
        // decode prints the header only after every check has passed, so a rejected image leaves
        // standard output empty.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err, "") << c.name;
    }
    auto missing = node.run({"imgtool", "-d", "-i", "/tmp/none.img", "-o", "/dev/null"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(node.run({"imgtool", "-d", "-i", "/tmp/good.img"}).status, 2);
    EXPECT_EQ(node.run({"imgtool", "-e", "-d", "-i", "/tmp/a", "-o", "/tmp/b"}).status, 2);
    // A missing version passes the option checks in main and is refused by encode, hence 1 and not
    // 2.
    EXPECT_EQ(node.run({"imgtool", "-e", "-i", "/tmp/payload.bin", "-o", "/tmp/c"}).status, 1);
}

}  // namespace
