// list: one page of this device's push receivers.
#include "json_doc.h"
#include "pushctl.h"

#include <climits>
#include <cstdio>
#include <getopt.h>
#include <utility>

namespace pushctl {
namespace {

// Fetches one page of receivers from the cloud library and prints it as text or JSON. list()
// parses the options into local buffers, makes the library call and then chooses between
// print_entry for each receiver and print_json for the whole page. Library errors are reported in
// the chosen format and returned unchanged. The JSON path can also fail for lack of memory, which
// allocation_failed reports.
const struct option list_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"source_id", required_argument, nullptr, 'k'},
    {"offset", required_argument, nullptr, 'n'},
    {"limit", required_argument, nullptr, 'o'},
    {"output_format", required_argument, nullptr, 'u'},
    {nullptr, 0, nullptr, 0},
};

// A decimal number as given; the library decides what range it accepts.
int number(const char *text)
{
    // Text without leading digits gives 0, and anything after the digits is ignored: "12x" becomes
    // 12.
    long value = std::strtol(text, nullptr, 10);
    // Limits the value before the cast. Where long is wider than int, "3000000000" becomes
    // 2147483647 instead of wrapping to some other number.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Prints one receiver as key and value lines, with a blank line to end the block. The index is
// only a label for the reader and starts at 1.
void print_entry(int index, const receiver_entry &e)
{
    const receiver_property &p = e.property;
    std::printf("[notification %d]\n", index);
    std::printf("pair_id: %s\n", e.pair_id);
    std::printf("source_id: %s\n", p.source_id);
    std::printf("receiver_reg_id: %s\n", p.receiver_reg_id);
    std::printf("receiver_app_id: %s\n", p.receiver_app_id);
    std::printf("receiver_app_name: %s\n", e.receiver_app_name);
    std::printf("receiver_app_display_name: %s\n", e.receiver_app_display_name);
    std::printf("receiver_app_version: %s\n", p.receiver_app_version);
    std::printf("receiver_device_type: %s\n", p.receiver_device_type);
    std::printf("receiver_device_name: %s\n", p.receiver_device_name);
    std::printf("receiver_os_type: %s\n", p.receiver_os_type);
    std::printf("receiver_os_version: %s\n", p.receiver_os_version);
    std::printf("receiver_locale: %s\n", p.receiver_locale);
    std::printf("receiver_type: %s\n", p.receiver_type);
    std::printf("enabled: %s\n", p.enabled ? "true" : "false");
    std::printf("receiver_user_id: %s\n", p.receiver_user_id);
    std::printf("receiver_user_type: %s\n", p.receiver_user_type);
    std::printf("created_at: %s\n", e.created_at);
    std::printf("updated_at: %s\n", e.updated_at);
    std::printf("user_id: %s\n", e.user_id);
    std::printf("reg_id_status: %d\n", e.reg_id_status);
    std::printf("str_reg_id_status: %s\n", e.str_reg_id_status);
    std::printf("\n");
}

// Builds the JSON form of one receiver, with the same keys and order as print_entry. The caller
// owns the returned object; null means that some part could not be made, and nothing is left to
// release.
json_object *entry_object(const receiver_entry &e)
{
    const receiver_property &p = e.property;
    json_object *o = json_object_new_object();
    if (o == nullptr)
        return nullptr;
    const std::pair<const char *, const char *> texts[] = {
        {"pair_id", e.pair_id},
        {"source_id", p.source_id},
        {"receiver_reg_id", p.receiver_reg_id},
        {"receiver_app_id", p.receiver_app_id},
        {"receiver_app_name", e.receiver_app_name},
        {"receiver_app_display_name", e.receiver_app_display_name},
        {"receiver_app_version", p.receiver_app_version},
        {"receiver_device_type", p.receiver_device_type},
        {"receiver_device_name", p.receiver_device_name},
        {"receiver_os_type", p.receiver_os_type},
        {"receiver_os_version", p.receiver_os_version},
        {"receiver_locale", p.receiver_locale},
        {"receiver_type", p.receiver_type},
    };
    // Kept apart from the first group so that "enabled" can be added between them; json-c prints
    // members in the order they were added.
    const std::pair<const char *, const char *> more[] = {
        {"receiver_user_id", p.receiver_user_id},
        {"receiver_user_type", p.receiver_user_type},
        {"created_at", e.created_at},
        {"updated_at", e.updated_at},
        {"user_id", e.user_id},
    };
    // Once a step fails, the && skips all later ones, so no further JSON values are created.
    bool ok = true;
    for (auto [key, value] : texts)
        ok = ok && add_member(o, key, json_object_new_string(value));
    ok = ok && add_member(o, "enabled", json_object_new_boolean(p.enabled != 0));
    for (auto [key, value] : more)
        ok = ok && add_member(o, key, json_object_new_string(value));
    ok = ok && add_member(o, "reg_id_status", json_object_new_int(e.reg_id_status));
    ok = ok && add_member(o, "str_reg_id_status", json_object_new_string(e.str_reg_id_status));
    if (!ok) {
        // Releasing the object also releases the members already added to it.
        json_object_put(o);
        return nullptr;
    }
    return o;
}

// Prints the whole page as one document and returns 0, or the out-of-memory code. The JsonDoc
// releases everything attached to it on each way out.
int print_json(const receiver_list &list, size_t count, const char *message)
{
    JsonDoc doc(json_object_new_object());
    if (!doc)
        return allocation_failed(nullptr);
    json_object *result = json_object_new_array();
    // The members go in before the entries, so a later failure can still print code, message and
    // the entries made so far. Once added, the array belongs to the document, and result stays
    // usable as a borrowed pointer. A null array is caught by add_member.
    if (!add_member(doc.get(), "code", json_object_new_int(0)) ||
        !add_member(doc.get(), "message", json_object_new_string(message)) ||
        !add_member(doc.get(), "result", result))
        return allocation_failed(doc.get());
    for (size_t i = 0; i < count; ++i) {
        json_object *entry = entry_object(list.entries[i]);
        if (entry == nullptr || json_object_array_add(result, entry) != 0) {
            // The array did not take this entry, so it must be released here; json_object_put
            // accepts null, which covers an entry that was never made.
            json_object_put(entry);
            return allocation_failed(doc.get());
        }
    }
    json_output_print(doc.get());
    return 0;
}

}  // namespace

// Outside the unnamed namespace because json_doc.h declares it for other sources. Pass null when
// there is no document to show; the caller keeps ownership of outer.
int allocation_failed(json_object *outer)
{
    std::printf("Allocate memory for json object failed.\n");
    if (outer != nullptr)
        json_output_print(outer);
    return ret_no_memory;
}

int list(const Options &o)
{
    Record<receiver_list> page;
    if (!page) {
        std::fputs("failed to allocate memory for p_list pointer\n", stdout);
        return ret_no_memory;
    }
    // Zero-filled, so an option not given reads as empty text. copy_field cuts longer input: a
    // source_id keeps at most 64 characters.
    char source_id[65] = {0}, format[513] = {0}, message[1024] = {0};
    int offset = 0, limit = 200;
    int c;
    while ((c = getopt_long(o.argc, o.argv, "hk:n:o:u:", list_options, nullptr)) != -1) {
        switch (c) {
        case 'k': copy_field(source_id, optarg); break;
        case 'n': offset = number(optarg); break;
        case 'o': limit = number(optarg); break;
        case 'u': copy_field(format, optarg); break;
        // Takes -h, unknown options and options lacking their value alike: the help is printed and
        // 0 returned without asking the library.
        default:
            print_help(o.program, "list");
            return 0;
        }
    }
    int result = ycloud_generic_get_receiver_device_list(source_id, offset, limit, page.ptr);
    if (result == 0)
        std::snprintf(message, sizeof message, "list success\n");
    else
        std::snprintf(message, sizeof message, "list failed with error %d\n", result);
    // Caps the count at YCLOUD_PUSH_MAX, so the loops below never go past that many entries
    // whatever the library reports.
    size_t count = page->count < YCLOUD_PUSH_MAX ? static_cast<size_t>(page->count) : YCLOUD_PUSH_MAX;
    if (!is_json(format)) {
        std::fputs(message, stdout);
        // After an error only the message is printed, and the page is not read.
        if (result == 0)
            for (size_t i = 0; i < count; ++i)
                print_entry(static_cast<int>(i + 1), page->entries[i]);
        return result;
    }
    if (result != 0) {
        json_output_print_general_msg(result, message);
        return result;
    }
    // A memory failure while printing replaces the library's 0 as the command's result.
    if (int rc = print_json(*page.ptr, count, message))
        return rc;
    return result;
}

}  // namespace pushctl
