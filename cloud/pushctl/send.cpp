// send: one notification to the receivers named by their pair ids.
#include "json_doc.h"
#include "pushctl.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace pushctl {
namespace {

// Builds one push request from the options, sends it through the cloud library and reports which
// receivers failed. The request and the result are zero-filled heap records that live until the
// command returns. The options are read to the end before anything is sent, so a help request or a
// bad option anywhere on the line prevents the send. The library's code and the failure entries
// then go to one of two printers, and the code becomes the return value unless the JSON could not
// be built.
const struct option send_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"sync", no_argument, nullptr, 'c'},
    {"pair_ids", required_argument, nullptr, 'a'},
    {"source_id", required_argument, nullptr, 'k'},
    {"message", required_argument, nullptr, 'p'},
    {"data", required_argument, nullptr, 'q'},
    {"title", required_argument, nullptr, 's'},
    {"file_path", required_argument, nullptr, 't'},
    {"android", required_argument, nullptr, 'd'},
    {"apns", required_argument, nullptr, 'i'},
    {"im", required_argument, nullptr, 'm'},
    {"output_format", required_argument, nullptr, 'u'},
    {nullptr, 0, nullptr, 0},
};

// Appends the comma-separated pair ids of `text`, skipping empty pieces; false when they do
// not all fit in the request.
bool add_pair_ids(push_request &request, const char *text)
{
    // For "p1,,p4," the pieces have lengths 2, 0, 2: p1 and p4 are stored, the empty piece is
    // passed over and the last comma ends the loop. New ids go after those already in the request,
    // so repeated options add up. When the request is full, the scan goes on but stores nothing
    // more.
    bool fits = true;
    while (*text != '\0') {
        size_t n = std::strcspn(text, ",");
        if (n > 0) {
            if (request.pair_id_count < YCLOUD_PUSH_MAX) {
                char *id = request.pair_ids[request.pair_id_count++];
                size_t cut = n < YCLOUD_PAIR_ID_LEN ? n : YCLOUD_PAIR_ID_LEN;
                std::memcpy(id, text, cut);
                id[cut] = '\0';
            } else {
                fits = false;
            }
        }
        text += n;
        if (*text == ',')
            ++text;
    }
    return fits;
}

void print_plain(const char *message, const push_result &result, size_t failed)
{
    std::fputs(message, stdout);
    if (failed == 0)
        return;
    std::printf("failed receiver devices:\n");
    // The widths pad short values but do not cut long ones, and the header uses the same widths as
    // the rows to keep the columns aligned.
    std::printf("%-26s%-80s%-8s\n", "pair_id", "message", "code");
    for (size_t i = 0; i < failed; ++i)
        std::printf("%-26s%-80s%-8d\n", result.failed[i].pair_id, result.failed[i].message,
                    result.failed[i].code);
    std::printf("\n");
}

int print_json(int code, const char *message, const push_result &result, size_t failed)
{
    JsonDoc doc(json_object_new_object());
    if (!doc)
        return allocation_failed(nullptr);
    // Once added, the list belongs to the document; this pointer stays usable for appending
    // entries but must not be released separately.
    json_object *list = json_object_new_array();
    if (!add_member(doc.get(), "code", json_object_new_int(code)) ||
        !add_member(doc.get(), "message", json_object_new_string(message)) ||
        !add_member(doc.get(), "failed_receiver_devices", list))
        return allocation_failed(doc.get());
    for (size_t i = 0; i < failed; ++i) {
        json_object *f = json_object_new_object();
        // json_object_array_add takes over f only when it succeeds. On any failure in this chain f
        // still belongs to this function, so it is released here; json_object_put accepts the null
        // case too.
        if (f == nullptr || !add_member(f, "pair_id", json_object_new_string(result.failed[i].pair_id)) ||
            !add_member(f, "message", json_object_new_string(result.failed[i].message)) ||
            !add_member(f, "code", json_object_new_int(result.failed[i].code)) ||
            json_object_array_add(list, f) != 0) {
            json_object_put(f);
            return allocation_failed(doc.get());
        }
    }
    json_output_print(doc.get());
    return 0;
}

}  // namespace

int send(const Options &o)
{
    Record<push_request> request;
    Record<push_result> result;
    // Both records are checked before the first option is written into the request.
    if (!request || !result) {
        std::fputs(!request ? "failed to allocate memory for p_request pointer\n"
                            : "failed to allocate memory for p_result pointer\n",
                   stdout);
        return ret_no_memory;
    }
    push_request &r = *request.ptr;
    char file_path[1025] = {0}, format[513] = {0}, message[1024] = {0};
    int sync = 0;
    bool ids_fit = true;
    int c;
    while ((c = getopt_long(o.argc, o.argv, "hca:k:p:q:s:t:d:i:m:u:", send_options, nullptr)) != -1) {
        switch (c) {
        case 'c': sync = 1; break;
        // The call stands before && ids_fit so that it runs for each -a, while one overflow keeps
        // the flag false even if a later -a fits.
        case 'a': ids_fit = add_pair_ids(r, optarg) && ids_fit; break;
        case 'k': copy_field(r.source_id, optarg); break;
        case 'p': copy_field(r.message, optarg); break;
        case 'q': copy_field(r.data, optarg); break;
        case 's': copy_field(r.title, optarg); break;
        case 'd': copy_field(r.android, optarg); break;
        case 'i': copy_field(r.apns, optarg); break;
        case 'm': copy_field(r.im, optarg); break;
        case 't': copy_field(file_path, optarg); break;
        case 'u': copy_field(format, optarg); break;
        default:
            print_help(o.program, "send");
            return 0;
        }
    }
    int code;
    if (!ids_fit) {
        // Nothing is sent rather than sent to a part of the receivers.
        code = ret_bad_value;
        std::snprintf(message, sizeof message, "send refused: more than %d pair_ids\n",
                      YCLOUD_PUSH_MAX);
    } else {
        // A file path takes precedence over -p: the by-file call gets the path, and the other call
        // gets null in that position.
        code = file_path[0] != '\0'
                   ? ycloud_generic_send_push_notification_by_file_ex(&r, result.ptr, file_path, sync)
                   : ycloud_generic_send_push_notification_ex(&r, result.ptr, nullptr, sync);
        if (code == 0)
            std::snprintf(message, sizeof message, "send success\n");
        else
            std::snprintf(message, sizeof message, "send failed with error %d\n", code);
    }
    // Caps the entry count at YCLOUD_PUSH_MAX for both printers. After a refusal the result is
    // still zero-filled, so failed is 0 and no receiver is listed.
    size_t failed = result->count < YCLOUD_PUSH_MAX ? static_cast<size_t>(result->count) : YCLOUD_PUSH_MAX;
    if (!is_json(format)) {
        print_plain(message, *result.ptr, failed);
        return code;
    }
    // A non-zero value from the JSON step replaces the send's own code, so the caller learns that
    // the output was not completed.
    if (int rc = print_json(code, message, *result.ptr, failed))
        return rc;
    return code;
}

}  // namespace pushctl
