// The cloud substitute's state files from their text: what reads as a state object is written
// as the library writes it and reads back equal; the member helpers read any member of it.
#include "fuzz_support.h"
#include "state.h"

using namespace ycloud;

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
    const char *written = json_object_to_json_string_ext(
        obj.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    Json again = object_from_text(written, "again", error);
    FUZZ_CHECK(again && json_object_equal(obj.get(), again.get()));
    return 0;
}
