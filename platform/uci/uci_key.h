// The keys of the uci command line: "config", "config.section", "config.section.option",
// where the section is a name or "@type[index]" (index counted from 0, or from the end when
// negative: -1 is the last section of that type), optionally followed by "=value".
#pragma once

#include "uci_config.h"

#include <string>
#include <string_view>

struct uci_key {
    std::string config;
    std::string section;  // a section name, or the type of an "@type[index]" reference
    bool by_type = false;
    int index = 0;
    std::string option;
    bool has_value = false;
    std::string value;

    bool has_section() const { return !section.empty(); }
    bool has_option() const { return !option.empty(); }
};

// Parses `text`; "=value" is taken only when `with_value`. False for a malformed key.
bool uci_parse_key(std::string_view text, bool with_value, uci_key &key);

// The position of the key's section in `config`, or -1 when there is none.
int uci_resolve(const uci_config &config, const uci_key &key);
