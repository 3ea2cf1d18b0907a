/*
 * Builds UCI configuration text by appending to one string; section and option return the object,
 * so calls can be chained in file order.
 */
#include "uci_text.h"

std::string uci_quoted(std::string_view value)
{
    std::string out = "'";
    for (char c : value) {
        // Close the quotes, add an escaped quote, reopen: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

uci_text &uci_text::section(std::string_view type, std::string_view name)
{
    if (!text_.empty())
        text_ += "\n";
    text_ += "config " + std::string(type);
    if (!name.empty())
        text_ += " " + uci_quoted(name);
    text_ += "\n";
    return *this;
}

uci_text &uci_text::option(std::string_view name, std::string_view value)
{
    text_ += "\toption " + std::string(name) + " " + uci_quoted(value) + "\n";
    return *this;
}
