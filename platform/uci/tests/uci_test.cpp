// The uci substitute: the file format, the key forms, staged changes and commit, and errors.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace {

// One named device and three wifi-iface sections, of which only the middle one has a name, so
// "second" and @wifi-iface[1] are the same section. The values cover single quotes with an escaped
// quote, double quotes with backslashes, bare words, a list, a value over two lines and both
// places for a comment. Tests count on this order and these values.
constexpr const char wireless[] = R"(
config wifi-device 'wifi0'
	option type 'qcawifi'
	option channel '36'

config wifi-iface
	option device 'wifi0'
	option ssid 'it'\''s "home"'
	option key "pass \"word\" \\ x"
	list network 'lan'
	list network guest

# a comment line
config wifi-iface 'second'	# a comment after a statement
	option ssid Plain
	option encryption 'psk2+ccmp'
	option note 'two
lines'

config wifi-iface
	option ssid 'Third'
)";

// Every test gets its own node with the tool and two configurations. Each uci call is a separate
// run, so what one call leaves for the next lies in files: the committed text under /etc/config
// and the staged changes under /tmp/.uci.
class UciTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        node.install_tool("uci");
        node.write_file("/etc/config/wireless", wireless);
        // The only section has no name and its type equals the configuration's name, so it is
        // reached as wifi-system.@wifi-system[0].
        node.write_file("/etc/config/wifi-system",
                        "config wifi-system\n\toption role 'c'\n\toption country 'DE'\n");
    }

    ts::Result uci(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{"uci"};
        argv.insert(argv.end(), args.begin(), args.end());
        return node.run(argv);
    }

    // `uci get KEY` expected to succeed.
    std::string get(const std::string &key)
    {
        auto r = uci({"get", key});
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
        // The result keeps the newline that uci prints after the value.
        EXPECT_EQ(r.status, 0) << key << ": " << r.err;
        EXPECT_EQ(r.err, "") << key;
        return r.out;
    }

    ts::Node node{"uci"};
};

TEST_F(UciTest, GetReadsEveryKeyForm)
{
    // A section is addressed by name or by type and index. Negative indexes count from the end:
    // with three wifi-iface sections, -1 is index 2 and -3 is index 0. A key without an option
    // gives the section's type, and a list comes out joined by blanks.
    struct {
        const char *key, *out;
    } cases[] = {
        {"wireless.wifi0.channel", "36\n"},
        {"wireless.wifi0", "wifi-device\n"},
        {"wireless.@wifi-device[0].type", "qcawifi\n"},
        {"wireless.@wifi-iface[0].ssid", "it's \"home\"\n"},
        {"wireless.@wifi-iface[0].key", "pass \"word\" \\ x\n"},
        {"wireless.@wifi-iface[0].network", "lan guest\n"},
        {"wireless.@wifi-iface[1].ssid", "Plain\n"},
        {"wireless.second.ssid", "Plain\n"},
        {"wireless.second.encryption", "psk2+ccmp\n"},
        {"wireless.second.note", "two\nlines\n"},
        {"wireless.@wifi-iface[2].ssid", "Third\n"},
        {"wireless.@wifi-iface[-1].ssid", "Third\n"},
        {"wireless.@wifi-iface[-3].ssid", "it's \"home\"\n"},
        {"wireless.@wifi-iface[1]", "wifi-iface\n"},
        {"wifi-system.@wifi-system[0].role", "c\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get(c.key), c.out) << c.key;
    auto calls = node.calls("uci");
    // The count must hold before calls[0] is read, so this one is fatal. get() runs uci once per
    // case and SetUp runs it not at all.
    ASSERT_EQ(calls.size(), std::size(cases));
    EXPECT_EQ(calls[0], (std::vector<std::string>{"uci", "get", "wireless.wifi0.channel"}));
}

TEST_F(UciTest, MissingEntriesAndBadKeysFail)
{
    // Two kinds of failure are kept apart: a well-formed key that names nothing is "Entry not
    // found", a malformed one is "Invalid argument". Indexes 3 and -4 are the first ones outside
    // the three sections on either side. Setting an option does not create a missing configuration
    // or section.
    struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"get", "wireless.wifi0.nothing"}, "uci: Entry not found\n"},
        {{"get", "wireless.nothing.ssid"}, "uci: Entry not found\n"},
        {{"get", "wireless.@wifi-iface[3].ssid"}, "uci: Entry not found\n"},
        {{"get", "wireless.@wifi-iface[-4].ssid"}, "uci: Entry not found\n"},
        {{"get", "wireless.@nothing[0].ssid"}, "uci: Entry not found\n"},
        {{"get", "network.lan.ipaddr"}, "uci: Entry not found\n"},
        {{"set", "network.lan.ipaddr=1.2.3.4"}, "uci: Entry not found\n"},
        {{"set", "wireless.nothing.ssid=x"}, "uci: Entry not found\n"},
        {{"delete", "wireless.wifi0.nothing"}, "uci: Entry not found\n"},
        {{"get", "wireless"}, "uci: Invalid argument\n"},
        {{"get", "wireless.wifi0.type.more"}, "uci: Invalid argument\n"},
        {{"get", "../etc.x.y"}, "uci: Invalid argument\n"},
        {{"get", "wireless.@wifi-iface[x].ssid"}, "uci: Invalid argument\n"},
        {{"get", "wireless.@wifi-iface.ssid"}, "uci: Invalid argument\n"},
        {{"get", "wireless..ssid"}, "uci: Invalid argument\n"},
        {{"set", "wireless.wifi0.channel"}, "uci: Invalid argument\n"},
        {{"set", "wireless.new=bad type"}, "uci: Invalid argument\n"},
        {{"set", "wireless.wifi0.bad-name=1"}, "uci: Invalid argument\n"},
    };
    for (const auto &c : cases) {
        auto r = uci(c.args);
        // The second argument is the key in every case, so it serves as the label; a case added
        // here needs at least two arguments.
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
    // -q keeps the failure quiet.
    auto r = uci({"-q", "get", "wireless.wifi0.nothing"});
    // Only the message goes away; a script still sees the failure in the exit status.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(uci({"frobnicate"}).status, 1);
    EXPECT_FALSE(node.exists("/tmp/.uci/wireless"));  // nothing was staged
}

TEST_F(UciTest, ParseErrorsAreReported)
{
    node.write_file("/etc/config/broken", "config x\n\toption a 'open\n");
    auto r = uci({"get", "broken.@x[0].a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "uci: Parse error (unterminated ') at line 3, byte 1\n");
    node.write_file("/etc/config/broken", "\n\toption a 'b'\n");
    r = uci({"get", "broken.@x[0].a"});
    EXPECT_EQ(r.err, "uci: Parse error (option outside a section) at line 2\n");
    node.write_file("/etc/config/broken", "config x\nfoo bar\n");
    EXPECT_EQ(uci({"get", "broken.@x[0]"}).err, "uci: Parse error (invalid command) at line 2\n");
}

TEST_F(UciTest, SetIsStagedUntilCommit)
{
    // The exact text is kept to show later that staging leaves the file untouched.
    const std::string before = node.read_file("/etc/config/wireless");
    EXPECT_EQ(uci({"set", "wireless.@wifi-iface[0].ssid=New Name"}).status, 0);
    // Index -1 is the third section here, so the value is read back below as @wifi-iface[2].
    EXPECT_EQ(uci({"set", "wireless.@wifi-iface[-1].hidden=1"}).status, 0);
    EXPECT_EQ(uci({"set", "wireless.wifi0.channel=149"}).status, 0);
    EXPECT_EQ(get("wireless.@wifi-iface[0].ssid"), "New Name\n");
    EXPECT_EQ(get("wireless.@wifi-iface[2].hidden"), "1\n");
    EXPECT_EQ(get("wireless.wifi0.channel"), "149\n");
    // The reads above saw the new values while the file is still the old one: get lays the staged
    // changes over the committed text.
    EXPECT_EQ(node.read_file("/etc/config/wireless"), before);
    EXPECT_TRUE(node.exists("/tmp/.uci/wireless"));
    // Only a part is compared, because the other two staged changes are listed as well.
    EXPECT_NE(uci({"changes"}).out.find("wireless.wifi0.channel='149'"), std::string::npos);

    EXPECT_EQ(uci({"commit", "wireless"}).status, 0);
    // A commit removes the staged file, so the same changes cannot be applied twice.
    EXPECT_FALSE(node.exists("/tmp/.uci/wireless"));
    EXPECT_EQ(uci({"changes", "wireless"}).out, "");
    const std::string after = node.read_file("/etc/config/wireless");
    EXPECT_NE(after.find("\toption ssid 'New Name'\n"), std::string::npos) << after;
    // The new channel stands where the old one stood, after type: a changed option is replaced in
    // place, not moved to the end of its section.
    EXPECT_NE(after.find("config wifi-device 'wifi0'\n\toption type 'qcawifi'\n"
                         "\toption channel '149'\n"),
              std::string::npos)
        << after;
    // Everything else survives the rewrite, quoting included.
    EXPECT_EQ(get("wireless.@wifi-iface[0].key"), "pass \"word\" \\ x\n");
    EXPECT_EQ(get("wireless.@wifi-iface[0].network"), "lan guest\n");
    EXPECT_EQ(get("wireless.second.note"), "two\nlines\n");
    EXPECT_EQ(get("wireless.@wifi-iface[2].hidden"), "1\n");
    EXPECT_EQ(get("wireless.@wifi-iface[2].ssid"), "Third\n");
    EXPECT_EQ(get("wifi-system.@wifi-system[0].role"), "c\n");
}

TEST_F(UciTest, StagedChangesThatDoNotParseAreKeptAndReported)
{
    // A write cut short after the opening quote of the second change.
    const std::string staged = "wireless.wifi0.channel='149'\nwireless.second.ssid='New\n";
    node.write_file("/tmp/.uci/wireless", staged);
    const std::string before = node.read_file("/etc/config/wireless");
    const std::string error =
        "uci: Parse error (unterminated ') at line 3, byte 1 in /tmp/.uci/wireless\n";
    // Each of these commands has to read the staged file. The get asks for the channel, whose
    // change is intact, and still fails: changes are not applied up to the broken one. Reverting a
    // single section fails too, since the other changes could not be told apart and kept.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"get", "wireless.wifi0.channel"},
             {"set", "wireless.wifi0.channel=36"},
             {"commit", "wireless"},
             {"commit"},
             {"revert", "wireless.wifi0"}}) {
        auto r = uci(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, error) << args[0];
    }
    // The refused set, commit and revert must leave both files byte for byte as they were, so no
    // staged work is lost.
    EXPECT_EQ(node.read_file("/tmp/.uci/wireless"), staged);
    EXPECT_EQ(node.read_file("/etc/config/wireless"), before);
    EXPECT_EQ(get("wifi-system.@wifi-system[0].role"), "c\n");  // other configurations work

    // Reverting the whole configuration is the way out.
    EXPECT_EQ(uci({"revert", "wireless"}).status, 0);
    // Dropping everything needs no parsing, so it works where the revert of one section did not.
    // The intact channel change goes as well.
    EXPECT_FALSE(node.exists("/tmp/.uci/wireless"));
    EXPECT_EQ(get("wireless.second.ssid"), "Plain\n");
}

TEST_F(UciTest, ValuesOfAnyKindComeBackUnchanged)
{
    // These are characters that mean something to a shell or to the file format: quotes, blanks,
    // substitutions, newlines, backslashes, the equals sign and the comment sign.
    const std::vector<std::string> values = {
        "it's",       "\"quoted\"", "a  b\tc", "$(touch /tmp/x)", "`id`; rm -rf /",
        "two\nlines", "back\\slash", "", "=x=", "# not a comment",
    };
    for (size_t i = 0; i < values.size(); ++i) {
        std::string key = "wifi-system.@wifi-system[0].v" + std::to_string(i);
        // The value "=x=" makes the argument end in v8==x=, so the key must be split off at the
        // first equals sign. The empty value must be stored as an empty option that get prints as
        // a bare newline, not treated as a delete.
        ASSERT_EQ(uci({"set", key + "=" + values[i]}).status, 0) << values[i];
        EXPECT_EQ(get(key), values[i] + "\n") << "staged: " << values[i];
    }
    ASSERT_EQ(uci({"commit"}).status, 0);
    // The values are read a second time because the commit writes them anew into another file,
    // where quoting could go wrong separately.
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(get("wifi-system.@wifi-system[0].v" + std::to_string(i)), values[i] + "\n")
            << "committed: " << values[i];
    EXPECT_FALSE(node.exists("/tmp/x"));
}

TEST_F(UciTest, SectionsListsDeleteAddAndRevert)
{
    // A key without an option creates a named section. It goes to the end, so it is also
    // @wifi-iface[-1] below.
    EXPECT_EQ(uci({"set", "wireless.guest=wifi-iface"}).status, 0);
    EXPECT_EQ(uci({"set", "wireless.guest.ssid=Visitors"}).status, 0);
    // The first add_list starts the list and the second appends to it.
    EXPECT_EQ(uci({"add_list", "wireless.guest.network=lan"}).status, 0);
    EXPECT_EQ(uci({"add_list", "wireless.guest.network=wan"}).status, 0);
    EXPECT_EQ(get("wireless.@wifi-iface[-1].ssid"), "Visitors\n");
    EXPECT_EQ(get("wireless.guest.network"), "lan wan\n");
    EXPECT_EQ(uci({"delete", "wireless.@wifi-iface[0].key"}).status, 0);
    EXPECT_EQ(uci({"get", "wireless.@wifi-iface[0].key"}).status, 1);
    EXPECT_EQ(uci({"delete", "wireless.second"}).status, 0);
    // Deleting "second" moves the later sections up by one, so "Third" goes from index 2 to 1.
    // Callers must not keep an index across a delete.
    EXPECT_EQ(get("wireless.@wifi-iface[1].ssid"), "Third\n");

    auto added = uci({"add", "wireless", "wifi-iface"});
    ASSERT_EQ(added.status, 0);
    // Searching backwards from position 0 is a test for the prefix; the rest of the generated name
    // is left open.
    ASSERT_EQ(added.out.rfind("cfg", 0), 0u) << added.out;
    // The printed name ends in a newline, which must not get into the next key.
    std::string name = added.out.substr(0, added.out.size() - 1);
    EXPECT_EQ(uci({"set", "wireless." + name + ".ssid=Added"}).status, 0);
    EXPECT_EQ(get("wireless.@wifi-iface[-1].ssid"), "Added\n");

    auto shown = uci({"show", "wireless.guest"});
    // Unlike get, show quotes each list item by itself, so items that contain blanks stay
    // distinct.
    EXPECT_EQ(shown.out, "wireless.guest=wifi-iface\nwireless.guest.ssid='Visitors'\n"
                         "wireless.guest.network='lan' 'wan'\n");
    // The key is printed as it was asked for, index included, and the quote in the value is
    // closed, escaped and reopened.
    EXPECT_EQ(uci({"show", "wireless.@wifi-iface[0].ssid"}).out,
              "wireless.@wifi-iface[0].ssid='it'\\''s \"home\"'\n");

    // Revert one section's changes, then all of them.
    EXPECT_EQ(uci({"revert", "wireless.guest"}).status, 0);
    // The revert also undoes the creation of the section, not just its options.
    EXPECT_EQ(uci({"get", "wireless.guest"}).status, 1);
    // The added section is still staged, so reverting one section leaves the others' changes
    // alone.
    EXPECT_EQ(get("wireless.@wifi-iface[-1].ssid"), "Added\n");
    EXPECT_EQ(uci({"revert", "wireless"}).status, 0);
    EXPECT_FALSE(node.exists("/tmp/.uci/wireless"));
    // Staged deletions are undone like any other change.
    EXPECT_EQ(get("wireless.@wifi-iface[0].key"), "pass \"word\" \\ x\n");
    EXPECT_EQ(get("wireless.second.ssid"), "Plain\n");

    // Committed, the anonymous section keeps no name and the list stays a list.
    EXPECT_EQ(uci({"set", "wireless.guest=wifi-iface"}).status, 0);
    EXPECT_EQ(uci({"add_list", "wireless.guest.network=lan"}).status, 0);
    EXPECT_EQ(uci({"add", "wireless", "wifi-iface"}).status, 0);
    EXPECT_EQ(uci({"commit"}).status, 0);
    std::string text = node.read_file("/etc/config/wireless");
    EXPECT_NE(text.find("\nconfig wifi-iface 'guest'\n\tlist network 'lan'\n"), std::string::npos)
        << text;
    // The 19 characters are the leading newline, the 17 of "config wifi-iface" and the final
    // newline. Nothing follows the type, so the generated name is not written.
    EXPECT_EQ(text.substr(text.size() - 19), "\nconfig wifi-iface\n") << text;
}

TEST_F(UciTest, ConcurrentSetsAreAllKept)
{
    std::vector<pid_t> pids;
    // All sixteen runs change the same staged file at once. If two read it before either wrote,
    // one option would be lost, and the loop at the end would miss it.
    for (int i = 0; i < 16; ++i)
        pids.push_back(node.start({"uci", "set", "wifi-system.@wifi-system[0].o" + std::to_string(i) +
                                                     "=" + std::to_string(i)}));
    for (pid_t pid : pids)
        EXPECT_EQ(node.wait(pid), 0);
    // All sets have ended by now, so the commits below have the full set of changes to deal with.
    pids.clear();
    // One commit may find that another has already taken the staged changes; it must still exit
    // with 0 and must not undo what was written.
    for (int i = 0; i < 4; ++i)
        pids.push_back(node.start({"uci", "commit", "wifi-system"}));
    for (pid_t pid : pids)
        EXPECT_EQ(node.wait(pid), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(get("wifi-system.@wifi-system[0].o" + std::to_string(i)), std::to_string(i) + "\n");
    EXPECT_FALSE(node.exists("/tmp/.uci/wifi-system"));
}

}  // namespace
