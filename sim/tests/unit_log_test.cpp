// Reading a node's system log, and the failure text of push-settings built from it.
#include "commands.h"
#include "node_env.h"
#include "node_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

TEST(MeshsimLog, ErrorRecordsWithAndWithoutStamps)
{
    // The low three bits of a priority are its severity, and 3 or lower counts as an error here:
    // 11 and 131 (16*8+3) give 3 and 10 gives 2, while 14 gives 6 and 13 gives 5. The line without
    // a priority is passed over, so four of the seven remain.
    std::string log =
        "Dec 21 04:39:16.123 <14> hivo_send[7]: [hivo_send] [I] main:40 Sending\\c\n"
        "Dec 21 04:39:16.125 <11> hivo_send[7]: [hivo_send] [E] append_satellites:35 Satellite list fills the 512-byte capture and may be cut\n"
        "<11> hivo_reactor[8]: [hivo_reactor] [E] old line without a stamp\n"
        "<131> x[9]: local0.err\n"
        "<13> x[9]: notice\n"
        "garbage\n"
        "Dec  1 01:02:03.004 <10> y[1]: crit\n";
    auto errors = error_records(log);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_NE(errors[0].find("Satellite list fills the 512-byte capture"), std::string::npos);
    EXPECT_EQ(errors[0].rfind("Dec 21 04:39:16.125 ", 0), 0u) << "the stamp stays, for lining up";
    EXPECT_EQ(errors[1], "<11> hivo_reactor[8]: [hivo_reactor] [E] old line without a stamp");
    EXPECT_EQ(errors[2], "<131> x[9]: local0.err");
    EXPECT_EQ(without_stamp(errors[3]), "<10> y[1]: crit");
    // Text that has no stamp must come back whole, even with a second angle bracket later in the
    // message.
    EXPECT_EQ(without_stamp("<13> x[9]: a <b> c"), "<13> x[9]: a <b> c");
}

// A settings push that does not arrive names what the central node logged, not a guess.
TEST(MeshsimLog, PushFailureNamesTheLoggedCause)
{
    std::string cause = "Dec 21 04:39:16.125 <11> hivo_send[7]: [hivo_send] [E] append_satellites:35 "
                        "Satellite list fills the 512-byte capture and may be cut";
    std::string text = push_failure("version 2 not applied within 40 s on: sat29", 0, {cause});
    EXPECT_NE(text.find("the central node's log (cap/var/log/messages) says:\n    " + cause), std::string::npos) << text;
    EXPECT_EQ(text.find("once it has reported"), std::string::npos) << text;

    // A non-zero exit status is reported as it is, and the likely cause is withheld even though no
    // error was logged.
    text = push_failure("version 2 not applied", 3, {});
    EXPECT_NE(text.find("ended with status 3"), std::string::npos) << text;
    EXPECT_EQ(text.find("once it has reported"), std::string::npos) << text;

    // With no logged cause, the likely one.
    text = push_failure("version 2 not applied", 0, {});
    EXPECT_NE(text.find("once it has reported, status 3"), std::string::npos) << text;

    // Of eight errors only the last five are quoted: 0 to 2 drop out, 3 to 7 stay.
    std::vector<std::string> many;
    for (int i = 0; i < 8; ++i)
        many.push_back("<11> hivo_send[7]: error " + std::to_string(i));
    text = push_failure("x", 0, many);
    EXPECT_EQ(text.find("error 2"), std::string::npos);
    EXPECT_NE(text.find("error 3"), std::string::npos);
    EXPECT_NE(text.find("error 7"), std::string::npos);
}

// A node log that rotated since a mark: what was written after the mark is the rest of
// messages.0 and the whole new log.
TEST(MeshsimLog, TextSinceAMarkSurvivesARotation)
{
    // mkdtemp writes the generated name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/hivo-test-nodelog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mesh_node node;
    node.root = tmpl;
    // The first text is 40 bytes and the rotated one 19, so the mark taken below lies past the end
    // of the new log; reading messages alone from that offset would find nothing.
    const std::string before = "<14> a[1]: before the mark, long enough\n", after = "<11> a[1]: after the mark\n",
                      rotated = "<11> a[1]: new log\n";
    ASSERT_TRUE(write_node_file(node, "/var/log/messages", before));
    const size_t mark = node_log_size(node);
    EXPECT_EQ(mark, before.size());
    ASSERT_TRUE(write_node_file(node, "/var/log/messages", before + after));
    EXPECT_EQ(node_log_since(node, mark), after);
    // The rename has to come before the next write, so that messages.0 keeps the old text. Its
    // bytes from offset 40 on are the line written after the mark.
    ASSERT_EQ(std::rename(node_file(node, "/var/log/messages").c_str(), node_file(node, "/var/log/messages.0").c_str()), 0);
    ASSERT_TRUE(write_node_file(node, "/var/log/messages", rotated));
    EXPECT_EQ(node_log_since(node, mark), after + rotated);
    // Errors come from both files, older file first, without their line ends.
    EXPECT_EQ(node_log_errors(node, mark), (std::vector<std::string>{"<11> a[1]: after the mark", "<11> a[1]: new log"}));
    std::filesystem::remove_all(tmpl);
}
