#include "state.h"

#include "files.h"
#include "noderoot.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ycloud {

const char *const settings_file = "/etc/ycloud/settings.json";
const char *const cloud_file = "/var/lib/ycloud/cloud.json";
// The lock has a file of its own because save_object replaces the state files by rename: a lock on
// a replaced file would no longer keep out a process that opens the new one.
static const char *const lock_file = "/var/run/ycloud.lock";

// Releases the held reference and takes over the other's. Without the self check, an object moved
// to itself would be released and then kept as a dangling pointer.
Json &Json::operator=(Json &&other) noexcept
{
    if (this != &other) {
        json_object_put(obj_);
        obj_ = other.release();
    }
    return *this;
}

// Gives the reference to the caller, who must then put it; this Json is left empty.
json_object *Json::release()
{
    json_object *obj = obj_;
    obj_ = nullptr;
    return obj;
}

namespace {

// Makes every folder above `path` (a host path).
void make_parents(const std::string &path)
{
    // The search starts at 1 to skip the leading slash: for "/a/b/c.json" it makes "/a" and then
    // "/a/b". Results of mkdir are ignored, as the folders usually exist; a real failure shows
    // when the file is opened.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

// Reads errno, so it must be called before any clean-up such as unlink() that may change it.
std::string errno_text(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool parse_json(const std::string &text, Json &value)
{
    json_tokener *tok = json_tokener_new();
    if (tok == nullptr)
        return false;
    // Strict: json-c otherwise takes texts such as "1e" or "[1,]" that are no JSON and would
    // not read back as what they are written as.
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT);
    // The terminating NUL is handed over too: it ends a number at the end of the text.
    value = Json(json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size() + 1)));
    // Anything but white space after the value makes the text invalid, so "{} x" is refused.
    size_t end = json_tokener_get_parse_end(tok);
    bool ok = json_tokener_get_error(tok) == json_tokener_success &&
              (end >= text.size() || text.find_first_not_of(" \t\r\n", end) == std::string::npos);
    json_tokener_free(tok);
    if (!ok)
        value = Json();
    return ok;
}

Json load_object(const std::string &path, std::string &error)
{
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a file that does not exist counts as empty. Any other failure is reported, since
        // treating it as empty could let a later commit overwrite state that merely could not be
        // read.
        if (errno == ENOENT)
            return Json(json_object_new_object());
        error = errno_text("cannot open", path);
        return Json();
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno_text("cannot read", path);
            return Json();
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return object_from_text(text, path, error);
}

Json object_from_text(const std::string &text, const std::string &name, std::string &error)
{
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return Json(json_object_new_object());
    Json obj;
    // The type check also catches a JSON null, which parse_json accepts but returns as an empty
    // Json.
    if (!parse_json(text, obj) || !json_object_is_type(obj.get(), json_type_object)) {
        error = name + " holds no JSON object";
        return Json();
    }
    return obj;
}

bool save_object(const std::string &path, json_object *obj, std::string &error)
{
    make_parents(path);
    const char *text = json_object_to_json_string_ext(
        obj, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    return write_file_atomic(path, std::string(text) + "\n", 0600, file_mode::set, &error);
}

State::~State()
{
    if (lock_fd_ >= 0)
        close(lock_fd_);  // also releases the lock
}

bool State::open(std::string &error)
{
    std::string lock = node_path(std::string_view(lock_file));
    make_parents(lock);
    // Close-on-exec matters for the lock as well: a program started with this descriptor inherited
    // would keep the lock held.
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) {
        error = errno_text("cannot open", lock);
        return false;
    }
    // Waits until the lock is free. Both files are read only after that, so changes committed by
    // the previous holder are seen and not overwritten.
    while (flock(lock_fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = errno_text("cannot lock", lock);
            return false;
        }
    }
    settings_ = load_object(node_path(std::string_view(settings_file)), error);
    if (!settings_)
        return false;
    cloud_ = load_object(node_path(std::string_view(cloud_file)), error);
    return static_cast<bool>(cloud_);
}

// Settings are written first, and a failure there returns before the cloud file is tried. Each
// flag is cleared only after its own file is saved, so a repeated call writes just what is still
// outstanding.
bool State::commit(std::string &error)
{
    if (settings_dirty_ && !save_object(node_path(std::string_view(settings_file)),
                                        settings_.get(), error))
        return false;
    settings_dirty_ = false;
    if (cloud_dirty_ && !save_object(node_path(std::string_view(cloud_file)), cloud_.get(), error))
        return false;
    cloud_dirty_ = false;
    return true;
}

// Returns a borrowed pointer. A null `obj` gives null, which lets lookups be nested without checks
// between them. A member holding JSON null looks the same as an absent one.
json_object *member(json_object *obj, const char *key)
{
    json_object *value = nullptr;
    if (obj == nullptr || !json_object_object_get_ex(obj, key, &value))
        return nullptr;
    return value;
}

// May change `obj`: a member of another type is replaced by a new empty object and its old value
// is lost. `obj` must not be null.
json_object *child(json_object *obj, const char *key)
{
    json_object *value = member(obj, key);
    if (value != nullptr && json_object_is_type(value, json_type_object))
        return value;
    value = json_object_new_object();
    json_object_object_add(obj, key, value);
    return value;
}

// Integers become decimal text and booleans "1" or "0". Other types, such as arrays and
// floating-point numbers, give false, and `out` then keeps its earlier content.
bool get_text(json_object *obj, const char *key, std::string &out)
{
    json_object *value = member(obj, key);
    if (value == nullptr)
        return false;
    switch (json_object_get_type(value)) {
    case json_type_string:
        out.assign(json_object_get_string(value),
                   static_cast<size_t>(json_object_get_string_len(value)));
        return true;
    case json_type_int:
        out = std::to_string(json_object_get_int64(value));
        return true;
    case json_type_boolean:
        out = json_object_get_boolean(value) ? "1" : "0";
        return true;
    default:
        return false;
    }
}

std::string text_or_empty(json_object *obj, const char *key)
{
    std::string out;
    return get_text(obj, key, out) ? out : std::string();
}

// Replaces an earlier value of any type. The length is passed along, so the text is not cut at a
// NUL byte.
void set_text(json_object *obj, const char *key, const std::string &value)
{
    json_object_object_add(obj, key,
                           json_object_new_string_len(value.data(), static_cast<int>(value.size())));
}

void set_int(json_object *obj, const char *key, int64_t value)
{
    json_object_object_add(obj, key, json_object_new_int64(value));
}

void remove_member(json_object *obj, const char *key) { json_object_object_del(obj, key); }

bool random_hex(size_t length, std::string &out)
{
    static const char digits[] = "0123456789abcdef";
    out.clear();
    unsigned char buf[64];
    while (out.size() < length) {
        ssize_t n = getrandom(buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // Each random byte gives one digit from its low four bits, so 0xa7 adds "7" and all 16
        // digits are equally likely. A full buffer yields 64 digits; a length of 100 takes a
        // second round and stops partway through it.
        for (ssize_t i = 0; i < n && out.size() < length; ++i)
            out += digits[buf[i] & 0x0f];
    }
    return true;
}

int64_t now() { return static_cast<int64_t>(time(nullptr)); }

// Formats in UTC, so 0 gives "1970-01-01T00:00:00Z". A time that cannot be converted gives an
// empty string.
std::string iso_time(int64_t t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    char buf[64] = {0};
    if (gmtime_r(&tt, &tm) == nullptr || strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return std::string();
    return buf;
}

}  // namespace ycloud
