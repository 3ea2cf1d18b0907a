// ycloud_generic_: push receivers of this device and the notifications sent to them. Cloud
// state members: "receivers" {pair_id: {the receiver's fields, "device_id"}}, "apps"
// {app_id: {"name", "display_name"}}, "push_failures" {pair_id: {"code", "message"}} (how
// the service answers a receiver it cannot reach), "notifications" [every send].
#include "account.h"
#include "settings.h"

#include "noderoot.h"
#include "ycloud.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ycloud {
namespace {

const char *const os_types[] = {"android", "ios",   "windows", "safari", "chrome", "firefox",
                                "email",   "skype", "line",    "facebook", "viber"};
const char *const receiver_types[] = {"mobile", "im", "browser", "email"};

// Compares whole words with their case: "android" is in the list of os types, "Android" is not.
template <size_t N>
bool one_of(const std::string &value, const char *const (&set)[N])
{
    for (const char *s : set)
        if (value == s)
            return true;
    return false;
}

// The device's own id when it is registered with the service and proves it with its token.
int registered_device(Call &call, std::string &device_id)
{
    // Set before the checks, so callers must not use it when an error comes back. The test for an
    // empty token matters: a record without a "device_token" reads as empty and would otherwise
    // equal a token that was never stored.
    device_id = stored(call, "yid_device_id");
    json_object *record = device_id.empty() ? nullptr : member(devices(call), device_id.c_str());
    std::string token = stored(call, "device_token");
    if (record == nullptr || token.empty() || text_or_empty(record, "device_token") != token)
        return err_push_device;
    return 0;
}

json_object *receivers(Call &call) { return child(call.cloud(), "receivers"); }

// The receiver `pair_id` when it belongs to `device_id`.
json_object *own_receiver(Call &call, const std::string &device_id, const std::string &pair_id)
{
    // A receiver of another device gives null just like an unknown id, so callers answer both with
    // the same error and do not reveal that the id exists elsewhere.
    json_object *r = member(receivers(call), pair_id.c_str());
    return r != nullptr && text_or_empty(r, "device_id") == device_id ? r : nullptr;
}

// One text field of a property record, under the key it has in the receiver's JSON record.
struct Field {
    const char *name;
    std::string value;
};

// The one list behind the journal arguments, the check for required fields and the stored record,
// so a field added here reaches all three. fill_entry has its own list and must be kept in step.
// `enabled` is a number and is handled apart by each user.
std::vector<Field> text_fields(const receiver_property &p)
{
    return {{"receiver_reg_id", field_text(p.receiver_reg_id)},
            {"receiver_device_name", field_text(p.receiver_device_name)},
            {"receiver_os_type", field_text(p.receiver_os_type)},
            {"receiver_app_id", field_text(p.receiver_app_id)},
            {"receiver_app_version", field_text(p.receiver_app_version)},
            {"receiver_device_type", field_text(p.receiver_device_type)},
            {"receiver_os_version", field_text(p.receiver_os_version)},
            {"source_id", field_text(p.source_id)},
            {"receiver_user_id", field_text(p.receiver_user_id)},
            {"receiver_user_type", field_text(p.receiver_user_type)},
            {"receiver_locale", field_text(p.receiver_locale)},
            {"receiver_type", field_text(p.receiver_type)}};
}

// Journal arguments of a property record; the registration id is a push token.
std::vector<std::string> property_args(const receiver_property *p)
{
    if (p == nullptr)
        return {"(null)"};
    std::vector<std::string> args;
    // The registration id shows as "receiver_reg_id=***" when set and as "receiver_reg_id=" when
    // empty, so the journal still tells why an add was refused as incomplete.
    for (const Field &f : text_fields(*p))
        args.push_back(std::string(f.name) + "=" +
                       (f.name == std::string("receiver_reg_id") && !f.value.empty() ? "***"
                                                                                   : f.value));
    args.push_back("enabled=" + std::to_string(p->enabled));
    return args;
}

// Checks the fields that hold one of a fixed set of words.
int check_words(const receiver_property &p, std::string &cause)
{
    std::string os = field_text(p.receiver_os_type), type = field_text(p.receiver_type);
    // Empty words pass, because an update takes an empty field as "leave unchanged". An add has
    // already refused an empty os type by then, while its receiver type may be left empty.
    if (!os.empty() && !one_of(os, os_types)) {
        cause = "no receiver os type " + os;
        return err_push_value;
    }
    if (!type.empty() && !one_of(type, receiver_types)) {
        cause = "no receiver type " + type;
        return err_push_value;
    }
    return 0;
}

// Turns a stored receiver back into the caller's record. A missing number reads as 0, as
// json_object_get_int gives 0 for null, so a record without "enabled" is listed as disabled. Texts
// too long for their field are cut.
void fill_entry(json_object *r, const std::string &pair_id, receiver_entry &e)
{
    receiver_property &p = e.property;
    copy_field(p.receiver_reg_id, text_or_empty(r, "receiver_reg_id"));
    copy_field(p.receiver_device_name, text_or_empty(r, "receiver_device_name"));
    copy_field(p.receiver_os_type, text_or_empty(r, "receiver_os_type"));
    copy_field(p.receiver_app_id, text_or_empty(r, "receiver_app_id"));
    copy_field(p.receiver_app_version, text_or_empty(r, "receiver_app_version"));
    copy_field(p.receiver_device_type, text_or_empty(r, "receiver_device_type"));
    copy_field(p.receiver_os_version, text_or_empty(r, "receiver_os_version"));
    p.enabled = json_object_get_int(member(r, "enabled"));
    copy_field(p.source_id, text_or_empty(r, "source_id"));
    copy_field(p.receiver_user_id, text_or_empty(r, "receiver_user_id"));
    copy_field(p.receiver_user_type, text_or_empty(r, "receiver_user_type"));
    copy_field(p.receiver_locale, text_or_empty(r, "receiver_locale"));
    copy_field(p.receiver_type, text_or_empty(r, "receiver_type"));
    copy_field(e.pair_id, pair_id);
    copy_field(e.receiver_app_name, text_or_empty(r, "receiver_app_name"));
    copy_field(e.receiver_app_display_name, text_or_empty(r, "receiver_app_display_name"));
    copy_field(e.created_at, text_or_empty(r, "created_at"));
    copy_field(e.updated_at, text_or_empty(r, "updated_at"));
    copy_field(e.user_id, text_or_empty(r, "user_id"));
    e.reg_id_status = json_object_get_int(member(r, "reg_id_status"));
    copy_field(e.str_reg_id_status, text_or_empty(r, "str_reg_id_status"));
}

// Reads the message file named on the command line, under the node root.
int read_message(const char *path, std::string &message, std::string &cause)
{
    std::string full = node_path(std::string_view(path));
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang the call, and with it the
    // state transaction. The type is then checked on the open descriptor, so it holds for the very
    // file that is read, even if the path is replaced meanwhile.
    unique_fd fd(open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        cause = "cannot open " + full + ": " + std::strerror(errno);
        return err_push_file;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        cause = full + " is no regular file";
        return err_push_file;
    }
    // Larger than the 1024 bytes the error text names, so an oversized file is noticed without
    // being read to its end: of a 5000 byte file 1026 bytes are read, the loop stops, and the size
    // check refuses it.
    char buf[1026];
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = read(fd.get(), buf + got, sizeof buf - got);
        // A signal may interrupt the read before any data arrives; that is no error, and the same
        // read is tried again. Short reads are handled by adding up `got` until the end of the
        // file or a full buffer.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            cause = "cannot read " + full + ": " + std::strerror(errno);
            return err_push_file;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got > sizeof(push_request::message) - 1) {
        cause = full + " holds more than 1024 bytes";
        return err_push_file_size;
    }
    message.assign(buf, got);
    return 0;
}

// Empty means the field was not given and passes. The parsed value is thrown away: send_push
// stores the original text, not a reformatted one.
bool valid_json_or_empty(const std::string &text)
{
    Json value;
    return text.empty() || parse_json(text, value);
}

// Records one failure twice, in the caller's result and in the "failed" array of the stored
// notification. `count` is the next free index, so the result must have been zeroed before. A pair
// id adds at most one failure, so the count cannot pass the number of ids, which send_push limits
// beforehand.
void add_failure(push_result *result, json_object *failed, const std::string &pair_id,
                 const std::string &message, int code)
{
    push_failure &f = result->failed[result->count++];
    copy_field(f.pair_id, pair_id);
    copy_field(f.message, message);
    f.code = code;
    json_object *o = json_object_new_object();
    set_text(o, "pair_id", pair_id);
    set_text(o, "message", message);
    json_object_object_add(o, "code", json_object_new_int(code));
    json_object_array_add(failed, o);
}

// Shared by both send functions; `by_file` decides whether the message comes from the file or from
// the request. The steps are: journal arguments, checks, one verdict for each pair id, then the
// notification record. Nothing in the cloud state is changed by the send itself until the checks
// have passed.
int send_push(const char *fn, const push_request *request, push_result *result,
              const char *file_path, int sync, bool by_file)
{
    std::vector<std::string> args;
    if (request != nullptr) {
        std::string ids;
        // The arguments are needed to construct the Call, so they are built before the request is
        // checked, and the loop must set its own bound. With a pair_id_count of 300 it joins the
        // first 256 ids, yet the journal shows the 300, and the check further down refuses the
        // request.
        uint64_t count = request->pair_id_count < YCLOUD_PUSH_MAX ? request->pair_id_count
                                                                  : YCLOUD_PUSH_MAX;
        for (uint64_t i = 0; i < count; ++i)
            ids += (i ? "," : "") + field_text(request->pair_ids[i]);
        args = {"source_id=" + field_text(request->source_id),
                "pair_ids=" + ids,
                "pair_id_count=" + std::to_string(request->pair_id_count),
                "message=" + field_text(request->message),
                "title=" + field_text(request->title),
                "data=" + field_text(request->data),
                "android=" + field_text(request->android),
                "apns=" + field_text(request->apns),
                "im=" + field_text(request->im)};
    } else {
        args = {"(null)"};
    }
    args.push_back("file=" + arg(file_path));
    args.push_back("sync=" + std::to_string(sync));
    Call call(fn, args);
    // Cleared ahead of the first possible return, so a caller finds a count of 0 and no stale
    // failures after an early error. It also gives add_failure its starting index.
    if (result != nullptr)
        std::memset(result, 0, sizeof *result);
    if (call.stopped())
        return call.end(call.result());
    if (request == nullptr || result == nullptr)
        return call.fail(err_invalid, "no request or no result record");
    std::string device_id;
    if (int rc = registered_device(call, device_id))
        return call.fail(rc, "the device is not registered with the service");
    // Must come before the loop over the pair ids, which runs to the caller's own count without a
    // bound of its own.
    if (request->pair_id_count > YCLOUD_PUSH_MAX)
        return call.fail(err_invalid, "more than 256 pair ids");
    if (request->pair_id_count == 0)
        return call.fail(err_push_missing, "no pair ids");
    std::string message, cause;
    if (by_file) {
        if (file_path == nullptr || *file_path == '\0')
            return call.fail(err_invalid, "no message file");
        if (int rc = read_message(file_path, message, cause))
            return call.fail(rc, cause);
    } else {
        message = field_text(request->message);
    }
    // Covers both sources: an empty message field and an empty file are answered alike.
    if (message.empty())
        return call.fail(err_push_missing, "no message");
    for (auto [name, text] : {std::pair{"data", field_text(request->data)},
                              {"android", field_text(request->android)},
                              {"apns", field_text(request->apns)},
                              {"im", field_text(request->im)}})
        if (!valid_json_or_empty(text))
            return call.fail(err_push_json, std::string(name) + " holds no JSON");

    // Created after the last check that can return, so none of those returns has an object to
    // free. The note takes over both arrays below and is itself handed to "notifications"; the
    // plain pointers stay usable because the tree lives on in the cloud state.
    json_object *note = json_object_new_object();
    set_text(note, "source_id", field_text(request->source_id));
    set_text(note, "title", field_text(request->title));
    set_text(note, "message", message);
    set_text(note, "data", field_text(request->data));
    set_text(note, "android", field_text(request->android));
    set_text(note, "apns", field_text(request->apns));
    set_text(note, "im", field_text(request->im));
    // `sync` is just recorded: the outcome is worked out within the call whether it is set or not.
    json_object_object_add(note, "sync", json_object_new_boolean(sync != 0));
    set_int(note, "time", now());
    json_object *delivered = json_object_new_array();
    json_object *failed = json_object_new_array();
    json_object_object_add(note, "delivered", delivered);
    json_object_object_add(note, "failed", failed);
    json_object *failures = member(call.cloud(), "push_failures");
    // Each id is judged by itself, and one that fails does not stop the others. An id given twice
    // is handled twice and shows up twice in the outcome.
    for (uint64_t i = 0; i < request->pair_id_count; ++i) {
        std::string pair_id = field_text(request->pair_ids[i]);
        json_object *r = own_receiver(call, device_id, pair_id);
        json_object *failure = member(failures, pair_id.c_str());
        // The first matching case wins. A receiver that is disabled and also has an entry in
        // "push_failures" is reported as disabled, and an entry for an id this device does not own
        // has no effect. For ids A (enabled), B (disabled) and C (unknown), "delivered" gets A,
        // while "failed" gets B and C with their two different codes.
        if (r == nullptr)
            add_failure(result, failed, pair_id, "receiver not found", err_push_no_receiver);
        else if (json_object_get_int(member(r, "enabled")) == 0)
            add_failure(result, failed, pair_id, "receiver disabled", err_push_disabled);
        else if (failure != nullptr)
            add_failure(result, failed, pair_id, text_or_empty(failure, "message"),
                        json_object_get_int(member(failure, "code")));
        else
            json_object_array_add(delivered, json_object_new_string(pair_id.c_str()));
    }
    json_object *notifications = member(call.cloud(), "notifications");
    // A member of another type is replaced by a new array, since appending needs one; whatever it
    // held before is dropped.
    if (notifications == nullptr || !json_object_is_type(notifications, json_type_array)) {
        notifications = json_object_new_array();
        json_object_object_add(call.cloud(), "notifications", notifications);
    }
    bool none = json_object_array_length(delivered) == 0;
    json_object_array_add(notifications, note);
    // The notification is kept even when it reached nobody, because fail() ends the call through
    // the same commit as a success.
    call.state().cloud_changed();
    // Just a send without any delivery is an error. With three ids of which two fail, the call
    // gives 0 and result->count is 2, so callers must look at the count to notice a partial
    // failure.
    if (none)
        return call.fail(err_push_none_reached, "no receiver was reached");
    return call.end(0);
}

}  // namespace
}  // namespace ycloud

using namespace ycloud;

extern "C" {

int ycloud_generic_add_receiver_device(const receiver_property *property, char *pair_id)
{
    Call call("ycloud_generic_add_receiver_device", property_args(property));
    // Emptied first, so that the refusals below leave the caller with an empty text and not with
    // an old id.
    if (pair_id != nullptr)
        pair_id[0] = '\0';
    if (call.stopped())
        return call.end(call.result());
    if (property == nullptr || pair_id == nullptr)
        return call.fail(err_invalid, "no record or no pair id buffer");
    std::string device_id, cause, id;
    if (int rc = registered_device(call, device_id))
        return call.fail(rc, "the device is not registered with the service");
    std::vector<Field> fields = text_fields(*property);
    for (const Field &f : fields) {
        // rfind with position 0 tests for a prefix, which covers receiver_user_id and
        // receiver_user_type. With the locale and the receiver type, four of the twelve text
        // fields may be empty; the other eight are required.
        bool optional = std::string(f.name).rfind("receiver_user_", 0) == 0 ||
                        std::string(f.name) == "receiver_locale" ||
                        std::string(f.name) == "receiver_type";
        if (!optional && f.value.empty())
            return call.fail(err_push_missing, std::string(f.name) + " is empty");
    }
    // Runs after the check for empty fields, so an empty os type is reported as missing and not
    // let through here.
    if (int rc = check_words(*property, cause))
        return call.fail(rc, cause);
    if (!random_hex(32, id))
        return call.fail(err_random, "no pair id could be made");
    json_object *r = json_object_new_object();
    for (const Field &f : fields)
        set_text(r, f.name, f.value);
    json_object_object_add(r, "enabled", json_object_new_int(property->enabled));
    set_text(r, "device_id", device_id);
    std::string app_id = field_text(property->receiver_app_id);
    json_object *app = member(member(call.cloud(), "apps"), app_id.c_str());
    // An app that is not listed under "apps" is no error: its id then stands in for both names.
    // The names are stored with the receiver, so a later change in "apps" does not alter what the
    // list shows for it.
    std::string app_name = app ? text_or_empty(app, "name") : app_id;
    std::string display = app ? text_or_empty(app, "display_name") : app_id;
    set_text(r, "receiver_app_name", app_name);
    set_text(r, "receiver_app_display_name", display);
    // Taken once, so both times are equal on a new receiver; an update moves "updated_at" alone.
    std::string t = iso_time(now());
    set_text(r, "created_at", t);
    set_text(r, "updated_at", t);
    set_text(r, "user_id", stored(call, "yid"));
    json_object_object_add(r, "reg_id_status", json_object_new_int(0));
    set_text(r, "str_reg_id_status", "valid");
    json_object_object_add(receivers(call), id.c_str(), r);
    call.state().cloud_changed();
    // The buffer's size is not known here, so the caller must provide room for the whole id and
    // its NUL.
    std::memcpy(pair_id, id.c_str(), id.size() + 1);
    call.note("pair_id", id);
    return call.end(0);
}

int ycloud_generic_update_receiver_device(const char *pair_id, const receiver_property *property)
{
    std::vector<std::string> args = property_args(property);
    // The pair id goes in front of the property fields, so the journal lists the arguments in the
    // order of the signature.
    args.insert(args.begin(), arg(pair_id));
    Call call("ycloud_generic_update_receiver_device", args);
    if (call.stopped())
        return call.end(call.result());
    // Checked before own_receiver, as building a std::string from a null pointer is undefined.
    if (pair_id == nullptr || property == nullptr)
        return call.fail(err_invalid, "no pair id or no record");
    std::string device_id, cause;
    if (int rc = registered_device(call, device_id))
        return call.fail(rc, "the device is not registered with the service");
    json_object *r = own_receiver(call, device_id, pair_id);
    if (r == nullptr)
        return call.fail(err_push_no_receiver, std::string("no receiver ") + pair_id);
    if (int rc = check_words(*property, cause))
        return call.fail(rc, cause);
    // An empty text means "keep the stored value". An update can therefore replace a field, but it
    // cannot clear one.
    for (const Field &f : text_fields(*property))
        if (!f.value.empty())
            set_text(r, f.name, f.value);
    // -1 leaves the stored flag as it is, the counterpart of an empty text; any other number is
    // stored as given. The send treats just 0 as disabled.
    if (property->enabled != -1)
        json_object_object_add(r, "enabled", json_object_new_int(property->enabled));
    set_text(r, "updated_at", iso_time(now()));
    call.state().cloud_changed();
    return call.end(0);
}

int ycloud_generic_delete_receiver_device(const char *pair_id)
{
    Call call("ycloud_generic_delete_receiver_device", {arg(pair_id)});
    if (call.stopped())
        return call.end(call.result());
    if (pair_id == nullptr)
        return call.fail(err_invalid, "no pair id");
    std::string device_id;
    if (int rc = registered_device(call, device_id))
        return call.fail(rc, "the device is not registered with the service");
    // Ownership is settled before the delete, so a device cannot remove another device's receiver
    // by its id. The delete drops the record's reference, so no pointer to it should be kept past
    // that line.
    if (own_receiver(call, device_id, pair_id) == nullptr)
        return call.fail(err_push_no_receiver, std::string("no receiver ") + pair_id);
    json_object_object_del(receivers(call), pair_id);
    call.state().cloud_changed();
    return call.end(0);
}

int ycloud_generic_get_receiver_device_list(const char *source_id, int offset, int limit,
                                            receiver_list *list)
{
    Call call("ycloud_generic_get_receiver_device_list",
              {arg(source_id), num(offset), num(limit)});
    // Reset before the checks, so a refused call leaves an empty list, and the loop below can use
    // the count as its next index.
    if (list != nullptr)
        list->count = 0;
    if (call.stopped())
        return call.end(call.result());
    if (list == nullptr)
        return call.fail(err_invalid, "no list record");
    // The upper limit also bounds how many entries the loop writes into the caller's record, so it
    // must not be raised beyond the room there.
    if (offset < 0 || limit < 1 || limit > 200)
        return call.fail(err_push_paging, "offset " + std::to_string(offset) + " or limit " +
                                              std::to_string(limit) + " out of range");
    std::string device_id;
    if (int rc = registered_device(call, device_id))
        return call.fail(rc, "the device is not registered with the service");
    // A null or empty source id turns the filter off and lists the device's receivers from every
    // source.
    std::string source = source_id ? source_id : "";
    int skipped = 0;
    // json-c walks an object in the order its members were added, so pages follow the order of
    // registration and stay stable between calls as long as no receiver is added or deleted.
    json_object_object_foreach(receivers(call), pair_id, r)
    {
        if (text_or_empty(r, "device_id") != device_id ||
            (!source.empty() && text_or_empty(r, "source_id") != source))
            continue;
        // The offset counts matching receivers, not all records, because the filter comes first.
        // With five matches, offset 2 and limit 2, the first two are skipped, the third and fourth
        // are returned, and the loop stops at the fifth. An offset past the last match gives an
        // empty list and no error.
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        if (list->count >= static_cast<uint64_t>(limit))
            break;
        receiver_entry &e = list->entries[list->count++];
        // The entry lies in the caller's memory, and fill_entry writes each text just up to its
        // NUL; zeroing it first leaves no old bytes behind the texts.
        std::memset(&e, 0, sizeof e);
        fill_entry(r, pair_id, e);
    }
    return call.end(0);
}

int ycloud_generic_send_push_notification_ex(const push_request *request, push_result *result,
                                             const char *file_path, int sync)
{
    // With false, the message is taken from the request, and `file_path` goes no further than the
    // journal line.
    return send_push("ycloud_generic_send_push_notification_ex", request, result, file_path,
                     sync, false);
}

int ycloud_generic_send_push_notification_by_file_ex(const push_request *request,
                                                     push_result *result, const char *file_path,
                                                     int sync)
{
    // With true, the file supplies the message; the request's own message field is journaled but
    // not sent.
    return send_push("ycloud_generic_send_push_notification_by_file_ex", request, result,
                     file_path, sync, true);
}

}  // extern "C"
