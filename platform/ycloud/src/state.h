// The two state files of the cloud library on one node, read and written under one lock:
// the device's stored settings ("/etc/ycloud/settings.json") and the simulated cloud service
// ("/var/lib/ycloud/cloud.json"). Both are JSON objects; a missing file is an empty object.
#pragma once

#include "unique_fd.h"

#include <json-c/json.h>

#include <cstdint>
#include <string>

namespace ycloud {

extern const char *const settings_file;
extern const char *const cloud_file;

// Owns one json-c reference.
class Json {
public:
    Json() = default;
    explicit Json(json_object *obj) : obj_(obj) {}
    ~Json() { json_object_put(obj_); }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
    Json(Json &&other) noexcept : obj_(other.release()) {}
    Json &operator=(Json &&other) noexcept;
    json_object *get() const { return obj_; }
    json_object *release();
    explicit operator bool() const { return obj_ != nullptr; }

private:
    json_object *obj_ = nullptr;
};

// One transaction over both files: the lock is held from open() until the object goes away.
class State {
public:
    State() = default;
    ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // Takes the lock and reads both files; false (with the cause in `error`) when a file
    // cannot be read or holds no JSON object.
    bool open(std::string &error);
    // Writes back the files that changed; false with the cause when that fails.
    bool commit(std::string &error);

    json_object *settings() { return settings_.get(); }
    json_object *cloud() { return cloud_.get(); }
    void settings_changed() { settings_dirty_ = true; }
    void cloud_changed() { cloud_dirty_ = true; }

private:
    int lock_fd_ = -1;
    Json settings_, cloud_;
    bool settings_dirty_ = false, cloud_dirty_ = false;
};

// Parses `text` as one whole JSON value (white space around it allowed); false when it is
// none. A JSON null gives true and an empty Json.
bool parse_json(const std::string &text, Json &value);

// Reads a whole state file; an absent file gives an empty object.
Json load_object(const std::string &path, std::string &error);
// The state held in `text` (the content of the file `name`): an empty text is an empty
// object; anything but one JSON object is an error naming the file.
Json object_from_text(const std::string &text, const std::string &name, std::string &error);
// Writes `obj` to `path` through a temporary file and a rename, owner-only (it holds tokens).
bool save_object(const std::string &path, json_object *obj, std::string &error);

// Member helpers. A "text" is a string member, or a number or boolean rendered as text.
json_object *member(json_object *obj, const char *key);
// The object member `key`, made when absent (or not an object).
json_object *child(json_object *obj, const char *key);
bool get_text(json_object *obj, const char *key, std::string &out);
std::string text_or_empty(json_object *obj, const char *key);
void set_text(json_object *obj, const char *key, const std::string &value);
void set_int(json_object *obj, const char *key, int64_t value);
void remove_member(json_object *obj, const char *key);

// Random lower-case hexadecimal text of `length` characters from the kernel's generator;
// false when it gives none.
bool random_hex(size_t length, std::string &out);
// Unix time, and the same as "%Y-%m-%dT%H:%M:%SZ".
int64_t now();
std::string iso_time(int64_t t);

}  // namespace ycloud
