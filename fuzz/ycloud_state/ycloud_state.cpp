// The cloud substitute's state files from their text: what reads as a state object is written
// as the library writes it and reads back with the same members; the member helpers read any.
#include "fuzz_support.h"
#include "state.h"

#include <cmath>

using namespace ycloud;

namespace {

// json_object_equal, except that a NaN equals a NaN: the state reads back with every member of
// the same type and value.
bool same(json_object *a, json_object *b)
{
    if (json_object_get_type(a) != json_object_get_type(b))
        return false;
    if (json_object_is_type(a, json_type_double) && std::isnan(json_object_get_double(a)))
        return std::isnan(json_object_get_double(b));
    if (json_object_is_type(a, json_type_object)) {
        if (json_object_object_length(a) != json_object_object_length(b))
            return false;
        json_object_object_foreach(a, key, value)
        {
            json_object *other = nullptr;
            if (!json_object_object_get_ex(b, key, &other) || !same(value, other))
                return false;
        }
        return true;
    }
    if (json_object_is_type(a, json_type_array)) {
        size_t n = json_object_array_length(a);
        if (n != json_object_array_length(b))
            return false;
        for (size_t i = 0; i < n; ++i)
            if (!same(json_object_array_get_idx(a, i), json_object_array_get_idx(b, i)))
                return false;
        return true;
    }
    return json_object_equal(a, b) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string error;
    Json obj = object_from_text(text, "/etc/ycloud/settings.json", error);
    if (!obj) {
        FUZZ_CHECK(error == "/etc/ycloud/settings.json holds no JSON object");
        return 0;
    }
    FUZZ_CHECK(json_object_is_type(obj.get(), json_type_object));
    json_object_object_foreach(obj.get(), key, value)
    {
        (void)value;
        std::string out;
        if (get_text(obj.get(), key, out))
            FUZZ_CHECK(text_or_empty(obj.get(), key) == out);
    }
    std::string written = json_object_to_json_string_ext(
        obj.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    Json again = object_from_text(written, "again", error);
    FUZZ_CHECK(again && same(obj.get(), again.get()));
    return 0;
}
