// Escaping text for the languages the system writes: shell words, JSON strings, XML text.
// (SQL literals are written by the store alone.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `text` between single quotes, each single quote written as '\'' : one shell word.
std::string shell_quoted(std::string_view text);

// `text` as one shell word: unchanged when it is not empty and holds only letters, digits and
// the characters of `safe_punct`, else shell_quoted.
std::string shell_word(std::string_view text, std::string_view safe_punct = "/._-+");

// The fixed-buffer form, without the enclosing quotes: `src` copied to `dst` with each single
// quote written as the four characters '\'' . `dst` holds at least 4 * strlen(src) + 1 bytes.
void shell_quote_into(const char *src, char *dst);

// `text` as a JSON string, quotes included: '"' and '\' escaped, line feed, carriage return
// and tab as \n \r \t, other control characters as \u00XX; other bytes unchanged.
std::string json_quoted(std::string_view text);

// The pure-ASCII form the report cache stores: '"' and '\' escaped, every other byte below
// 0x20 or above 0x7e as \u00XX (a byte each, as the cache's readers expect).
std::string json_quoted_ascii(std::string_view text);

// `text` for an XML 1.0 document (JUnit reports, SVG pictures), text and attribute values
// alike, that keeps every character it can hold: & < > " ' as entities,
// carriage return as &#13; (a parser would turn it into a line feed), tab and line feed as they
// are; what XML 1.0 cannot carry (other control characters, DEL, broken or overlong UTF-8,
// surrogates, U+FFFE and U+FFFF) replaced by "?", one for each byte or character.
std::string xml_text(std::string_view text);
