// The help texts.
#include "pushctl.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace pushctl {
namespace {

// Holds the help texts and picks the one to print. print_help looks the command up in a table of
// name and function pairs and falls back to the general text when nothing matches. The texts share
// option lines as constants, so a change to a shared line shows up in every command that uses it.
// They only describe the options; list, for one, parses its own from a separate table, and the two
// must be kept in step by hand.
const char *const help_line = "-h, --help                 This help message.";
const char *const pair_id_line = "-a, --pair_id              VALUE (MUST).";
// The same option in two wordings: add and send require a source_id, modify and list do not.
const char *const source_id_must = "-k, --source_id            VALUE (MUST).";
const char *const source_id_optional = "-k, --source_id            VALUE (OPTIONAL).";
const char *const format_line =
    "-u, --output_format        VALUE (OPTIONAL, support json, default:plain-text).";
// Shared by add and modify. The letters are not unique across commands: -n is the locale here but
// the offset in list, and -q is the receiver type here but the data in send.
const char *const user_lines[] = {
    "-l, --receiver_user_id     VALUE (OPTIONAL).",
    "-m, --receiver_user_type   VALUE (OPTIONAL).",
    "-n, --receiver_locale      VALUE (OPTIONAL, 2~5 characters).",
    "-q, --receiver_type        VALUE (OPTIONAL, mobile im browser email).",
};

// Prints each text through a "%s\n" format, so a percent sign in a text would stay literal and an
// empty string gives a blank line.
void lines(std::initializer_list<const char *> text)
{
    for (const char *line : text)
        std::printf("%s\n", line);
}

// Prints the user lines in a loop of its own because an array of lines cannot be one element of
// the list that lines() takes. The format line follows, so it ends the help of add and modify.
void user_and_format_lines()
{
    for (const char *line : user_lines)
        std::printf("%s\n", line);
    std::printf("%s\n", format_line);
}

// The fallback text. It names the commands by hand, so a new entry in the helps table does not
// appear here by itself.
void general(const char *program)
{
    std::printf("Usage: %s [COMMAND] [OPTIONS]... \n", program);
    lines({"Add / delete / list / modify push notification receiver devices and send push "
           "notifications.",
           "",
           "help   [COMMAND] If with valid COMMAND, show the help message for the command, else "
           "show this help message.",
           "add    [OPTIONS] Please use help add to see the complete option list",
           "delete [OPTIONS] Please use help delete to see the complete option list",
           "list   [OPTIONS] Please use help list to see the complete option list",
           "modify [OPTIONS] Please use help modify to see the complete option list",
           "send   [OPTIONS] Please use help send to see the complete option list"});
}

void add_help()
{
    lines({"Add push notification receiver device.", "", help_line,
           "-b, --receiver_reg_id      VALUE (MUST).",
           "-c, --receiver_device_name VALUE (MUST).",
           "-d, --receiver_os_type     VALUE (MUST, android ios windows safari chrome firefox "
           "email skype line facebook viber).",
           "-e, --receiver_app_id      VALUE (MUST).",
           "-f, --receiver_app_version VALUE (MUST).",
           "-g, --receiver_device_type VALUE (MUST).",
           "-i, --receiver_os_version  VALUE (MUST).",
           "-j, --enabled              VALUE (OPTIONAL, 0:disabled, 1:enabled, others:ignoreed, "
           "default:enabled).",
           source_id_must});
    user_and_format_lines();
}

// Differs from add_help in what is mandatory: the pair_id picks the device, and every property is
// optional.
void modify_help()
{
    lines({"Modify push notification receiver device.", "", help_line, pair_id_line,
           "-b, --receiver_reg_id      VALUE (OPTIONAL).",
           "-c, --receiver_device_name VALUE (OPTIONAL).",
           "-d, --receiver_os_type     VALUE (OPTIONAL, android ios windows safari chrome firefox "
           "email skype line facebook viber).",
           "-e, --receiver_app_id      VALUE (OPTIONAL).",
           "-f, --receiver_app_version VALUE (OPTIONAL).",
           "-g, --receiver_device_type VALUE (OPTIONAL).",
           "-i, --receiver_os_version  VALUE (OPTIONAL).",
           "-j, --enabled              VALUE (OPTIONAL, 0:disabled, 1:enabled, others:ignored, "
           "else:ignored).",
           source_id_optional});
    user_and_format_lines();
}

void delete_help()
{
    lines({"Delete push notification receiver device.", "", help_line, pair_id_line, format_line});
}

void list_help()
{
    lines({"List push notification receiver device.", "", help_line, source_id_optional,
           "-n, --offset               VALUE (OPTIONAL, dfault:0).",
           "-o, --limit                VALUE (OPTIONAL, 1~200, default:200.", format_line});
}

// Spells out its own -a line instead of using pair_id_line, because send takes several ids
// separated by commas.
void send_help()
{
    lines({"Send push notification to receiver device.", "", help_line,
           "-a, --pair_ids             VALUE (MUST, separated pair_ids with comma).",
           source_id_must,
           "-p, --message              VALUE (MUST).",
           "-q, --data                 VALUE (OPTIONAL, customized data in json format).",
           "-s, --title                VALUE (OPTIONAL, message title).",
           "-t, --file_path            VALUE (OPTIONAL, message from file path).",
           "-c, --sync                 VALUE (OPTIONAL, synchronous send).",
           "-d, --android              VALUE (OPTIONAL, android options in json format).",
           "-i, --apns                 VALUE (OPTIONAL, apns options in json format).",
           "-m, --im                   VALUE (OPTIONAL, im options in json format).",
           format_line});
}

// Ties a command word to the function that prints the text below its usage line.
struct Help {
    const char *command;
    void (*body)();
};

// A command missing from this table gets the general help, even when its name is valid elsewhere.
const Help helps[] = {{"add", add_help},
                      {"delete", delete_help},
                      {"list", list_help},
                      {"modify", modify_help},
                      {"send", send_help}};

}  // namespace

// Prints the help of one command, or the general help when command is null, unknown or written in
// another letter case.
void print_help(const char *program, const char *command)
{
    for (const Help &h : helps) {
        // The null test must come first, since strcmp may not be given a null pointer.
        if (command != nullptr && std::strcmp(command, h.command) == 0) {
            std::printf("Usage: %s %s [OPTIONS]... \n", program, h.command);
            h.body();
            // Leaves before the general text, which would otherwise follow the command's own.
            return;
        }
    }
    general(program);
}

// Exact, case-sensitive match: "JSON" or an empty string means plain text. The argument must not
// be null; list passes a zero-filled buffer, so an omitted option counts as plain text.
bool is_json(const char *format) { return std::strcmp(format, "json") == 0; }

}  // namespace pushctl
