#include "escape.h"

#include <cstdio>
#include <cstring>

namespace {

// The length of the valid UTF-8 sequence at `i`, 0 when there is none.
size_t utf8_length(std::string_view s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xE2 gives 3, while a stray continuation
    // byte such as 0x80 matches no pattern and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The size test comes before any following byte is read, so a sequence cut off at the end is
    // refused. Lead bytes 0xC0 and 0xC1 could only encode values below 0x80, which must take one
    // byte.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2))
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    unsigned char c1 = static_cast<unsigned char>(n > 1 ? s[i + 1] : 0);
    if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)))  // overlong, surrogates
        return 0;
    if (n == 3 && c == 0xEF && c1 == 0xBF && (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)  // U+FFFE/F
        return 0;
    // After 0xF0, a second byte below 0x90 is an overlong form; 0xF4 followed by 0x90 or more lies
    // beyond U+10FFFF.
    if (n == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)))
        return 0;
    return n;
}

// The entity that stands for `c` in XML text and attributes; null for a character that stands
// for itself.
const char *xml_entity(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
    }
}

}  // namespace

std::string shell_quoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        // A quote cannot be escaped inside single quotes, so the string is closed, an escaped
        // quote added and the string reopened: a'b becomes 'a'\''b'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string shell_word(std::string_view text, std::string_view safe_punct)
{
    // Empty text starts as unsafe and comes out as '', since an unquoted empty word would vanish
    // from the command.
    bool safe = !text.empty();
    for (unsigned char c : text)
        safe = safe && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        safe_punct.find(static_cast<char>(c)) != std::string_view::npos);
    return safe ? std::string(text) : shell_quoted(text);
}

void shell_quote_into(const char *src, char *dst)
{
    for (; *src != '\0'; ++src) {
        if (*src == '\'') {
            std::memcpy(dst, "'\\''", 4);
            dst += 4;
        } else {
            *dst++ = *src;
        }
    }
    *dst = '\0';
}

std::string json_quoted(std::string_view text)
{
    std::string out = "\"";
    // The bytes are taken as unsigned; as negative chars, UTF-8 bytes would pass the control
    // character test below.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string json_quoted_ascii(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string xml_text(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = utf8_length(text, i);
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            out += '?';
            i += n == 0 ? 1 : n;
            continue;
        }
        if (const char *entity = xml_entity(static_cast<char>(c)))
            out += entity;
        else if (c == '\r')
            out += "&#13;";
        else
            out.append(text, i, n);
        i += n;
    }
    return out;
}
