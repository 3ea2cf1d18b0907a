// add, modify and delete: one receiver each, with the output step they share.
#include "pushctl.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace pushctl {
namespace {

// Parses the options of one command, makes one cloud library call on a single receiver and prints
// the outcome. Adding and modifying share one routine, since they fill the same record and differ
// in who supplies the pair id: the library returns it for an add, the user names it for a modify.
// Deleting needs the pair id alone and has its own short option table. All three build a text
// message first and hand it to one output step, which picks plain text or JSON, and they return
// the library's result code.
const struct option property_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"pair_id", required_argument, nullptr, 'a'},
    {"receiver_reg_id", required_argument, nullptr, 'b'},
    {"receiver_device_name", required_argument, nullptr, 'c'},
    {"receiver_os_type", required_argument, nullptr, 'd'},
    {"receiver_app_id", required_argument, nullptr, 'e'},
    {"receiver_app_version", required_argument, nullptr, 'f'},
    {"receiver_device_type", required_argument, nullptr, 'g'},
    {"receiver_os_version", required_argument, nullptr, 'i'},
    {"enabled", required_argument, nullptr, 'j'},
    {"source_id", required_argument, nullptr, 'k'},
    {"receiver_user_id", required_argument, nullptr, 'l'},
    {"receiver_user_type", required_argument, nullptr, 'm'},
    {"receiver_locale", required_argument, nullptr, 'n'},
    {"receiver_type", required_argument, nullptr, 'q'},
    {"output_format", required_argument, nullptr, 'u'},
    {nullptr, 0, nullptr, 0},
};

const struct option delete_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"pair_id", required_argument, nullptr, 'a'},
    {"output_format", required_argument, nullptr, 'u'},
    {nullptr, 0, nullptr, 0},
};

// The leading decimal number of `text`, held at INT_MAX.
int leading_number(const char *text)
{
    // Stops at the first non-digit, so "12ab" gives 12 and "abc" gives 0. The cap is applied after
    // each digit: value never exceeds INT_MAX before the next multiplication by ten, so long long
    // cannot overflow however long the text is.
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX)
            value = INT_MAX;
    }
    return static_cast<int>(value);
}

// The end of add, modify and delete: the message as plain text, or a JSON document that
// carries the pair id when `with_result`.
void output(const char *format, int result, const char *message, const char *pair_id,
            bool with_result)
{
    // Three shapes come out of here: the bare message, a JSON code with its message, or a JSON
    // success with the pair id. An error takes the second shape even when with_result is set,
    // because there is no finished receiver to report.
    if (!is_json(format))
        std::fputs(message, stdout);  // data, never a format
    else if (result != 0 || !with_result)
        json_output_print_general_msg(result, message);
    else
        json_output_print_general_result(0, message, pair_id);
}

// The arrays start zeroed, so an option that was not given reads as an empty string: an empty
// format means plain text, and an empty message prints nothing.
struct Texts {
    char pair_id[YCLOUD_PAIR_ID_LEN + 1] = {0};
    char format[513] = {0};
    char message[1024] = {0};
};

int add_or_modify(const Options &o, bool adding)
{
    Texts t;
    Record<receiver_property> property;
    // Checked before the options are read, so the format is still empty here and this message
    // comes out as plain text.
    if (!property) {
        copy_field(t.message, "failed to allocate memory for p_property pointer\n");
        output(t.format, ret_no_memory, t.message, t.pair_id, true);
        return ret_no_memory;
    }
    receiver_property &p = *property.ptr;
    // A new receiver is enabled unless -j says otherwise. For a modify, -1 marks that -j was not
    // given, which keeps that case distinct from 0 and 1.
    p.enabled = adding ? 1 : -1;
    const char *command = adding ? "add" : "modify";
    int result = 0;
    bool stopped = false;
    int c;
    // Once stopped is set no further option is read, so an error is printed in the format known by
    // then: "-u json" has to come before the refused option to apply to it.
    while (!stopped &&
           (c = getopt_long(o.argc, o.argv, "ha:b:c:d:e:f:g:i:j:k:l:m:n:q:u:", property_options,
                            nullptr)) != -1) {
        switch (c) {
        case 'a':
            // The library fills in the pair id of a new receiver, so add answers -a with its help
            // text and makes no call.
            if (adding) {
                print_help(o.program, command);
                stopped = true;
            } else {
                copy_field(t.pair_id, optarg);
            }
            break;
        case 'b': copy_field(p.receiver_reg_id, optarg); break;
        case 'c': copy_field(p.receiver_device_name, optarg); break;
        case 'd': copy_field(p.receiver_os_type, optarg); break;
        case 'e': copy_field(p.receiver_app_id, optarg); break;
        case 'f': copy_field(p.receiver_app_version, optarg); break;
        case 'g': copy_field(p.receiver_device_type, optarg); break;
        case 'i': copy_field(p.receiver_os_version, optarg); break;
        case 'k': copy_field(p.source_id, optarg); break;
        case 'l': copy_field(p.receiver_user_id, optarg); break;
        case 'm': copy_field(p.receiver_user_type, optarg); break;
        case 'q': copy_field(p.receiver_type, optarg); break;
        case 'u': copy_field(t.format, optarg); break;
        case 'j':
            // The first character decides: "1" and "1x" both give 1, while "-1" is refused, so the
            // marker for a missing -j cannot be typed in.
            if (std::isdigit(static_cast<unsigned char>(optarg[0]))) {
                p.enabled = leading_number(optarg);
            } else {
                copy_field(t.message, "failed with enable only allow 0 or 1\n");
                result = ret_bad_value;
                stopped = true;
            }
            break;
        case 'n': {
            // The length is counted in bytes: "en" (2) and "en-US" (5) pass, "e" (1) and "en-Latn"
            // (7) are refused.
            size_t n = std::strlen(optarg);
            if (n >= 2 && n <= 5) {
                copy_field(p.receiver_locale, optarg);
            } else {
                copy_field(t.message, "receiver_locale only allow 2~5 characters\n");
                result = ret_bad_value;
                stopped = true;
            }
            break;
        }
        default:  // -h, an unknown option, a missing value
            print_help(o.program, command);
            stopped = true;
            break;
        }
    }
    // Reached with stopped set after a help text or a refused value; the library is then left
    // alone and result keeps 0 or ret_bad_value.
    if (!stopped) {
        if (adding) {
            result = ycloud_generic_add_receiver_device(&p, t.pair_id);
            if (result == 0)
                std::snprintf(t.message, sizeof t.message, "add %s success\n", t.pair_id);
            else
                std::snprintf(t.message, sizeof t.message, "add failed with error %d\n", result);
        } else {
            result = ycloud_generic_update_receiver_device(t.pair_id, &p);
            if (result == 0)
                std::snprintf(t.message, sizeof t.message, "modify %s success\n", t.pair_id);
            else
                std::snprintf(t.message, sizeof t.message, "modify %s failed with error %d\n",
                              t.pair_id, result);
        }
    }
    output(t.format, result, t.message, t.pair_id, true);
    return result;
}

}  // namespace

int add(const Options &o) { return add_or_modify(o, true); }
int modify(const Options &o) { return add_or_modify(o, false); }

int remove(const Options &o)
{
    Texts t;
    int c;
    while ((c = getopt_long(o.argc, o.argv, "ha:u:", delete_options, nullptr)) != -1) {
        switch (c) {
        case 'a': copy_field(t.pair_id, optarg); break;
        case 'u': copy_field(t.format, optarg); break;
        // Returns at once, so no delete is made even when a valid -a came earlier on the line.
        default:
            print_help(o.program, "delete");
            return 0;
        }
    }
    int result = ycloud_generic_delete_receiver_device(t.pair_id);
    if (result == 0)
        std::snprintf(t.message, sizeof t.message, "delete %s success\n", t.pair_id);
    else
        std::snprintf(t.message, sizeof t.message, "delete %s failed with error %d\n", t.pair_id,
                      result);
    // with_result is false, so a successful delete in JSON is a code and message only, with no
    // pair id.
    output(t.format, result, t.message, t.pair_id, false);
    return result;
}

}  // namespace pushctl
