// Command selection and the help texts.
#include "pushctl_fixture.h"

namespace {

// Checks which command lines end in a help text, and that each text matches exactly. The builder
// functions hold the expected texts with the program name filled in, and the two tests run the
// tool and compare its whole output with them. A change in wording or spacing in the tool
// therefore has to be made here as well. Both tests also require exit status 0 and an empty
// library journal, since showing help must not reach the cloud.
std::string general(const std::string &prog)
{
    return "Usage: " + prog + " [COMMAND] [OPTIONS]... \n"
           "Add / delete / list / modify push notification receiver devices and send push notifications.\n"
           "\n"
           "help   [COMMAND] If with valid COMMAND, show the help message for the command, else show this help message.\n"
           "add    [OPTIONS] Please use help add to see the complete option list\n"
           "delete [OPTIONS] Please use help delete to see the complete option list\n"
           "list   [OPTIONS] Please use help list to see the complete option list\n"
           "modify [OPTIONS] Please use help modify to see the complete option list\n"
           "send   [OPTIONS] Please use help send to see the complete option list\n";
}

// The last line of each command's help, kept once because all five commands take -u.
const char *const format_line =
    "-u, --output_format        VALUE (OPTIONAL, support json, default:plain-text).\n";
// Shared by add and modify, where these four options are optional in both.
const char *const user_lines =
    "-l, --receiver_user_id     VALUE (OPTIONAL).\n"
    "-m, --receiver_user_type   VALUE (OPTIONAL).\n"
    "-n, --receiver_locale      VALUE (OPTIONAL, 2~5 characters).\n"
    "-q, --receiver_type        VALUE (OPTIONAL, mobile im browser email).\n";

}  // namespace

// Has no -a line, unlike the text for modify: the pair id of a new receiver comes from the
// library, and giving -a to add shows this help.
std::string add_help(const std::string &prog)
{
    return "Usage: " + prog + " add [OPTIONS]... \n"
           "Add push notification receiver device.\n"
           "\n"
           "-h, --help                 This help message.\n"
           "-b, --receiver_reg_id      VALUE (MUST).\n"
           "-c, --receiver_device_name VALUE (MUST).\n"
           "-d, --receiver_os_type     VALUE (MUST, android ios windows safari chrome firefox email skype line facebook viber).\n"
           "-e, --receiver_app_id      VALUE (MUST).\n"
           "-f, --receiver_app_version VALUE (MUST).\n"
           "-g, --receiver_device_type VALUE (MUST).\n"
           "-i, --receiver_os_version  VALUE (MUST).\n"
           "-j, --enabled              VALUE (OPTIONAL, 0:disabled, 1:enabled, others:ignoreed, default:enabled).\n"
           "-k, --source_id            VALUE (MUST).\n" +
           user_lines + format_line;
}

// Here the pair id is the one required value. The property lines that add marks as MUST turn
// OPTIONAL, and the -j line names no default, as a modify may leave that value out.
std::string modify_help(const std::string &prog)
{
    return "Usage: " + prog + " modify [OPTIONS]... \n"
           "Modify push notification receiver device.\n"
           "\n"
           "-h, --help                 This help message.\n"
           "-a, --pair_id              VALUE (MUST).\n"
           "-b, --receiver_reg_id      VALUE (OPTIONAL).\n"
           "-c, --receiver_device_name VALUE (OPTIONAL).\n"
           "-d, --receiver_os_type     VALUE (OPTIONAL, android ios windows safari chrome firefox email skype line facebook viber).\n"
           "-e, --receiver_app_id      VALUE (OPTIONAL).\n"
           "-f, --receiver_app_version VALUE (OPTIONAL).\n"
           "-g, --receiver_device_type VALUE (OPTIONAL).\n"
           "-i, --receiver_os_version  VALUE (OPTIONAL).\n"
           "-j, --enabled              VALUE (OPTIONAL, 0:disabled, 1:enabled, others:ignored, else:ignored).\n"
           "-k, --source_id            VALUE (OPTIONAL).\n" +
           user_lines + format_line;
}

std::string delete_help(const std::string &prog)
{
    return "Usage: " + prog + " delete [OPTIONS]... \n"
           "Delete push notification receiver device.\n"
           "\n"
           "-h, --help                 This help message.\n"
           "-a, --pair_id              VALUE (MUST).\n" +
           format_line;
}

// The defaults named here, offset 0 and limit 200, are the values the list tests expect to see in
// the library call when the options are absent.
std::string list_help(const std::string &prog)
{
    return "Usage: " + prog + " list [OPTIONS]... \n"
           "List push notification receiver device.\n"
           "\n"
           "-h, --help                 This help message.\n"
           "-k, --source_id            VALUE (OPTIONAL).\n"
           "-n, --offset               VALUE (OPTIONAL, dfault:0).\n"
           "-o, --limit                VALUE (OPTIONAL, 1~200, default:200.\n" +
           format_line;
}

std::string send_help(const std::string &prog)
{
    return "Usage: " + prog + " send [OPTIONS]... \n"
           "Send push notification to receiver device.\n"
           "\n"
           "-h, --help                 This help message.\n"
           "-a, --pair_ids             VALUE (MUST, separated pair_ids with comma).\n"
           "-k, --source_id            VALUE (MUST).\n"
           "-p, --message              VALUE (MUST).\n"
           "-q, --data                 VALUE (OPTIONAL, customized data in json format).\n"
           "-s, --title                VALUE (OPTIONAL, message title).\n"
           "-t, --file_path            VALUE (OPTIONAL, message from file path).\n"
           "-c, --sync                 VALUE (OPTIONAL, synchronous send).\n"
           "-d, --android              VALUE (OPTIONAL, android options in json format).\n"
           "-i, --apns                 VALUE (OPTIONAL, apns options in json format).\n"
           "-m, --im                   VALUE (OPTIONAL, im options in json format).\n" +
           std::string(format_line);
}

TEST_F(Pushctl, GeneralHelp)
{
    // Covers each way into the general text: no word at all, help with no command or an unknown
    // one, a known command with too few words, and an unknown command. "add" alone makes argc 2,
    // below its minimum of 3. "ADD" fails because the comparison is case-sensitive. "list" is left
    // out, as it runs without options.
    for (const Words &args : {Words{}, Words{"help"}, Words{"help", "foo"}, Words{"help", "help"},
                              Words{"add"}, Words{"delete"}, Words{"modify"}, Words{"send"},
                              Words{"bogus", "-a", "x"}, Words{"ADD", "-a", "x"}}) {
        ts::Result r = run(args);
        EXPECT_EQ(r.out, general(prog)) << (args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_TRUE(node.journal().empty()) << "no library call";
}

TEST_F(Pushctl, CommandHelp)
{
    // Pairs a command with the function that builds its text, so the loop below treats all five
    // alike.
    struct Case {
        std::string command;
        std::string (*text)(const std::string &);
    };
    for (const Case &c : {Case{"add", add_help}, Case{"modify", modify_help},
                          Case{"delete", delete_help}, Case{"list", list_help},
                          Case{"send", send_help}}) {
        // The extra word shows that help looks at the one word after it and passes over the rest.
        ts::Result r = run({"help", c.command, "ignored"});
        EXPECT_EQ(r.out, c.text(prog)) << c.command;
        EXPECT_EQ(r.status, 0);
        // -h, --help, an unknown option and a missing value show the same text.
        for (const Words &opts : {Words{"-h"}, Words{"--help"}, Words{"--bogus"}, Words{"-z"},
                                  Words{"-u"}}) {
            // The command word goes in front, so {"-z"} becomes {"add", "-z"}. With the program
            // name that makes three words, just enough to reach the command instead of the general
            // help. "-z" is in no option list, and "-u" lacks its value; getopt_long reports both
            // as '?', which lands in the same branch as -h.
            Words args = opts;
            args.insert(args.begin(), c.command);
            r = run(args);
            // An exact match also shows that nothing follows the help. For add and modify the
            // shared output step still runs afterwards, but with an empty message in plain text.
            EXPECT_EQ(r.out, c.text(prog)) << c.command << " " << opts[0];
            EXPECT_EQ(r.status, 0);
        }
    }
    // Even the delete runs leave no trace here, because they return from option parsing before the
    // library call.
    EXPECT_TRUE(node.journal().empty()) << "no library call";
}
