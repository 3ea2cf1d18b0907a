// Building the JSON documents of list and send.
#pragma once

#include <json-c/json.h>

namespace pushctl {

// Owns a json-c reference.
class JsonDoc {
public:
    explicit JsonDoc(json_object *obj) : obj_(obj) {}
    ~JsonDoc() { json_object_put(obj_); }
    JsonDoc(const JsonDoc &) = delete;
    JsonDoc &operator=(const JsonDoc &) = delete;
    json_object *get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    json_object *obj_;
};

// Adds a member; false when its value could not be made.
inline bool add_member(json_object *obj, const char *key, json_object *value)
{
    return value != nullptr && json_object_object_add(obj, key, value) == 0;
}

// Reports a document that could not be made: prints what there is of it, gives -967.
int allocation_failed(json_object *outer);

}  // namespace pushctl
