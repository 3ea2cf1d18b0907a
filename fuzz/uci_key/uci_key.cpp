// A key of the uci command line ("config.section.option=value", "@type[index]" sections)
// through the key parser and the section lookup. A key that parses names a configuration that
// is one plain file name of the configuration folder.
#include "fuzz_support.h"
#include "uci_config.h"
#include "uci_key.h"

namespace {

const uci_config &sample()
{
    static const uci_config config = [] {
        uci_config c;
        std::string error;
        uci_parse("config wifi-device 'wifi0'\n\toption channel '36'\n"
                  "config wifi-iface\n\toption ssid 'Home'\n"
                  "config wifi-iface 'guest'\n\tlist network 'lan'\n",
                  c, error);
        return c;
    }();
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    bool with_value = data[0] & 1;
    std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    uci_key key;
    if (!uci_parse_key(text, with_value, key))
        return 0;
    FUZZ_CHECK(uci_valid_type(key.config));
    FUZZ_CHECK(key.config.find('/') == std::string::npos && key.config != "." &&
               key.config != "..");
    FUZZ_CHECK(!key.has_value || with_value);
    FUZZ_CHECK(key.has_section() || !key.has_option());
    if (key.has_section())
        FUZZ_CHECK(key.by_type ? uci_valid_type(key.section) : uci_valid_name(key.section));
    if (key.has_option())
        FUZZ_CHECK(uci_valid_name(key.option));
    int at = uci_resolve(sample(), key);
    FUZZ_CHECK(at >= -1 && at < static_cast<int>(sample().sections.size()));
    if (at >= 0 && !key.by_type)
        FUZZ_CHECK(sample().sections[static_cast<size_t>(at)].name == key.section);
    if (at >= 0 && key.by_type)
        FUZZ_CHECK(sample().sections[static_cast<size_t>(at)].type == key.section);
    return 0;
}
