// The text escapers of common/, each on the same text, each checked by reading its output back
// as its language would. A shell form is one single-quoted word whose only way out of the
// quotes is '\'' (and the buffer form is its inside); a JSON string parses (json-c, strict)
// back to the same bytes, or, in the ASCII form, to one character per byte; XML text holds no
// raw markup character, only the five entities (and &#13;), no character XML 1.0 cannot
// carry, and reads back to the text less what could not be carried.
//
// Input: the text.
#include "escape.h"
#include "fuzz_support.h"

#include <json-c/json.h>

#include <cctype>
#include <optional>
#include <vector>

namespace {

// The text of a shell word made only of single-quoted parts joined by \' ; nothing when the
// word has another form.
std::optional<std::string> single_quoted_word(const std::string &word)
{
    std::string text;
    size_t i = 0;
    if (word.empty() || word[i++] != '\'')
        return std::nullopt;
    for (;;) {
        if (i >= word.size())
            return std::nullopt;  // the quotes never close
        if (word[i] != '\'') {
            text += word[i++];
            continue;
        }
        if (i + 1 == word.size())
            return text;
        if (word.compare(i, 4, "'\\''") != 0)
            return std::nullopt;
        text += '\'';
        i += 4;
    }
}

bool shell_safe(const std::string &text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && std::string_view("/._-+").find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    return true;
}

// The string that `quoted` holds as strict JSON text.
std::string json_string(const std::string &quoted)
{
    json_tokener *tok = json_tokener_new();
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT);
    json_object *obj = json_tokener_parse_ex(tok, quoted.c_str(), static_cast<int>(quoted.size()));
    FUZZ_CHECK(json_tokener_get_error(tok) == json_tokener_success);
    FUZZ_CHECK(json_tokener_get_parse_end(tok) == quoted.size());
    FUZZ_CHECK(json_object_is_type(obj, json_type_string));
    std::string text(json_object_get_string(obj), static_cast<size_t>(json_object_get_string_len(obj)));
    json_object_put(obj);
    json_tokener_free(tok);
    return text;
}

std::string latin1_as_utf8(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// The characters of UTF-8 `s`, strictly read; nothing when it is not UTF-8.
std::optional<std::vector<uint32_t>> code_points(const std::string &s)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return std::nullopt;
        uint32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (d & 0x3f);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return std::nullopt;
        out.push_back(cp);
        i += n;
    }
    return out;
}

bool xml_char(uint32_t cp)
{
    return cp == 0x9 || cp == 0xa || cp == 0xd || (cp >= 0x20 && cp <= 0xd7ff) ||
           (cp >= 0xe000 && cp <= 0xfffd) || (cp >= 0x10000 && cp <= 0x10ffff);
}

// XML text read back, the entities replaced (&#13; too when `char_reference`); a raw markup
// character, or an '&' that starts none of them, is a finding.
std::string xml_unescaped(const std::string &xml, bool char_reference)
{
    static const std::pair<const char *, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#13;", '\r'}};
    std::string out;
    for (size_t i = 0; i < xml.size();) {
        char c = xml[i];
        FUZZ_CHECK(c != '<' && c != '>' && c != '"' && c != '\'');
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        bool known = false;
        for (const auto &[name, ch] : entities) {
            if (xml.compare(i, std::strlen(name), name) != 0 || (ch == '\r' && !char_reference))
                continue;
            out += ch;
            i += std::strlen(name);
            known = true;
            break;
        }
        FUZZ_CHECK(known);
    }
    return out;
}

void shell(const std::string &text)
{
    std::string quoted = shell_quoted(text);
    auto back = single_quoted_word(quoted);
    FUZZ_CHECK(back && *back == text);

    std::string word = shell_word(text);
    FUZZ_CHECK(shell_safe(text) ? word == text : word == quoted);

    // The buffer form: as much room as it asks for, and not a byte more.
    std::string upto_zero = text.substr(0, text.find('\0'));
    std::vector<char> buf(4 * upto_zero.size() + 1);
    shell_quote_into(upto_zero.c_str(), buf.data());
    FUZZ_CHECK("'" + std::string(buf.data()) + "'" == shell_quoted(upto_zero));
}

void json(const std::string &text)
{
    std::string quoted = json_quoted(text);
    for (unsigned char c : quoted)
        FUZZ_CHECK(c >= 0x20);
    FUZZ_CHECK(json_string(quoted) == text);

    std::string ascii = json_quoted_ascii(text);
    for (unsigned char c : ascii)
        FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
    FUZZ_CHECK(json_string(ascii) == latin1_as_utf8(text));
}

void xml(const std::string &text)
{
    std::string kept = xml_text(text);
    auto chars = code_points(kept);
    FUZZ_CHECK(chars.has_value());
    for (uint32_t cp : *chars)
        FUZZ_CHECK(xml_char(cp) && cp != '\r' && cp != 0x7f);
    std::string back = xml_unescaped(kept, true);
    auto original = code_points(text);
    bool carried = original.has_value();
    if (carried)
        for (uint32_t cp : *original)
            carried = carried && xml_char(cp) && cp != 0x7f;
    if (carried)
        FUZZ_CHECK(back == text);
    else
        FUZZ_CHECK(back != text && back.size() <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    shell(text);
    json(text);
    xml(text);
    return 0;
}
