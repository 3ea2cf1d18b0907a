// The JSON printers (one document a line on standard output) and the address checks.
#include "call.h"

#include "ycloud.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace ycloud {
namespace {

const int print_flags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;

// Flushed after each document, so that a reader on a pipe gets the line at once and not when the
// buffer fills.
void print_document(json_object *obj)
{
    std::fputs(json_object_to_json_string_ext(obj, print_flags), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// {"code":code,"message":message} with "result" when `result` is given.
void print_general(int code, const char *message, const char *result)
{
    // The owner frees the whole tree on return, since json_object_object_add hands the added
    // values over to the object.
    Json obj(json_object_new_object());
    if (!obj)
        return;
    json_object_object_add(obj.get(), "code", json_object_new_int(code));
    json_object_object_add(obj.get(), "message", json_object_new_string(message ? message : ""));
    if (result != nullptr)
        json_object_object_add(obj.get(), "result", json_object_new_string(result));
    print_document(obj.get());
}

// Replaces every non-empty "receiver_reg_id" text in `obj` (a copy) with "***".
void mask_registration_ids(json_object *obj)
{
    // Walks arrays and objects to any depth, so {"list":[{"receiver_reg_id":"abc"}]} is masked as
    // well. Other values end the descent, and an empty id stays empty, which tells a missing id
    // from a hidden one.
    if (json_object_is_type(obj, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(obj); ++i)
            mask_registration_ids(json_object_array_get_idx(obj, i));
        return;
    }
    if (!json_object_is_type(obj, json_type_object))
        return;
    json_object_object_foreach(obj, key, value)
    {
        if (std::strcmp(key, "receiver_reg_id") == 0 && json_object_is_type(value, json_type_string) &&
            json_object_get_string_len(value) > 0)
            json_object_set_string(value, "***");
        else
            mask_registration_ids(value);
    }
}

// The journal form of a printed document: push registration ids are secrets.
std::string journal_document(json_object *obj)
{
    if (obj == nullptr)
        return "(null)";
    // Masking changes the tree in place, so it works on a deep copy and the caller's document is
    // still printed with its real ids. If the copy fails, a placeholder is journaled and not the
    // unmasked text.
    json_object *copy = nullptr;
    if (json_object_deep_copy(obj, &copy, nullptr) != 0)
        return "(document)";
    Json owned(copy);
    mask_registration_ids(copy);
    return json_object_to_json_string_ext(copy, print_flags);
}

bool valid_address(int family, const char *text)
{
    unsigned char buf[sizeof(struct in6_addr)];
    return text != nullptr && inet_pton(family, text, buf) == 1;
}

}  // namespace
}  // namespace ycloud

using namespace ycloud;

extern "C" {

void json_output_print(json_object *obj)
{
    Call call("json_output_print", {journal_document(obj)}, Call::stateless);
    if (obj != nullptr)
        print_document(obj);
    call.end(0);
}

void json_output_print_general_msg(int code, const char *message)
{
    Call call("json_output_print_general_msg", {num(code), arg(message)}, Call::stateless);
    print_general(code, message, nullptr);
    call.end(0);
}

void json_output_print_general_result(int code, const char *message, const char *result)
{
    Call call("json_output_print_general_result", {num(code), arg(message), arg(result)},
              Call::stateless);
    // A null result becomes an empty text, so "result" is present in this document, while the
    // message printer passes null and leaves the member out.
    print_general(code, message, result ? result : "");
    call.end(0);
}

int util_is_valid_ipv4(const char *text)
{
    Call call("util_is_valid_ipv4", {arg(text)}, Call::stateless);
    // The answer travels as the call's result, so "ret" 1 in the journal means a valid address
    // here, not an error code.
    return call.end(valid_address(AF_INET, text) ? 1 : 0);
}

int util_is_valid_ipv6(const char *text)
{
    Call call("util_is_valid_ipv6", {arg(text)}, Call::stateless);
    return call.end(valid_address(AF_INET6, text) ? 1 : 0);
}

}  // extern "C"
