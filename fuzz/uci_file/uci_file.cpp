// A configuration file through the uci parser. What parses is written back and must read the
// same: every section's type, name and options, every value byte for byte.
#include "fuzz_support.h"
#include "uci_config.h"

namespace {

void check_same(const uci_config &a, const uci_config &b)
{
    // Sizes are compared ahead of each loop, because the loops index b by the bounds of a.
    FUZZ_CHECK(a.sections.size() == b.sections.size());
    for (size_t i = 0; i < a.sections.size(); ++i) {
        const uci_section &x = a.sections[i], &y = b.sections[i];
        FUZZ_CHECK(x.type == y.type && x.anonymous == y.anonymous);
        // An anonymous section may come back under another name, so names count only when the
        // section has one of its own.
        FUZZ_CHECK(x.anonymous || x.name == y.name);
        FUZZ_CHECK(x.options.size() == y.options.size());
        for (size_t j = 0; j < x.options.size(); ++j) {
            FUZZ_CHECK(x.options[j].name == y.options[j].name);
            FUZZ_CHECK(x.options[j].list == y.options[j].list);
            FUZZ_CHECK(x.options[j].values == y.options[j].values);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    uci_config config;
    std::string error;
    if (!uci_parse(text, config, error)) {
        // Rejected input is a normal outcome, provided the message starts with this prefix; rfind
        // from position 0 tests nothing but the start.
        FUZZ_CHECK(error.rfind("Parse error (", 0) == 0);
        return 0;
    }
    for (const auto &s : config.sections) {
        // Names of anonymous sections must pass too, even though check_same() doesn't compare
        // them.
        FUZZ_CHECK(uci_valid_type(s.type) && uci_valid_name(s.name));
        for (const auto &o : s.options)
            FUZZ_CHECK(uci_valid_name(o.name) && (o.list || o.values.size() == 1));
    }
    std::string written = uci_format(config);
    uci_config again;
    FUZZ_CHECK(uci_parse(written, again, error));
    check_same(config, again);
    // A second write must give identical text, which also catches differences that the field
    // comparison doesn't look at.
    FUZZ_CHECK(uci_format(again) == written);
    return 0;
}
