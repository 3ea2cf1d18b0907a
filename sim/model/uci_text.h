// A UCI configuration file composed in memory: sections with their options, every value in
// single quotes (a quote inside written as '\''), so that any text reads back unchanged.
#pragma once

#include <string>
#include <string_view>

class uci_text {
public:
    // A new section of `type`; anonymous when `name` is empty.
    uci_text &section(std::string_view type, std::string_view name = "");
    uci_text &option(std::string_view name, std::string_view value);
    const std::string &text() const { return text_; }

private:
    std::string text_;
};

