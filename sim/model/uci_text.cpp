/*
 * Composes UCI text purely by appending, so an option belongs to the section opened last and
 * section() has to come first. Types and option names go in unquoted.
 */
#include "uci_text.h"

#include "escape.h"

uci_text &uci_text::section(std::string_view type, std::string_view name)
{
    if (!text_.empty())
        text_ += "\n";
    text_ += "config " + std::string(type);
    if (!name.empty())
        text_ += " " + shell_quoted(name);
    text_ += "\n";
    return *this;
}

uci_text &uci_text::option(std::string_view name, std::string_view value)
{
    text_ += "\toption " + std::string(name) + " " + shell_quoted(value) + "\n";
    return *this;
}
