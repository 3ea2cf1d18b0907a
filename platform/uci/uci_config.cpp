/*
 * Turns UCI text into sections with options and back into text. Text is first cut into statements
 * of words, then uci_parse reads each statement by its first word, adding to the section opened
 * last. Staged changes go through the same word splitter, so both follow one set of quoting rules.
 * Names of anonymous sections are not written by uci_format; parsing derives them again from
 * position and type.
 */
#include "uci_config.h"

#include "escape.h"

#include <cctype>
#include <cstdio>

uci_option *uci_section::find(std::string_view option)
{
    for (auto &o : options)
        if (o.name == option)
            return &o;
    return nullptr;
}

// The pointer leads into the sections vector, so adding or erasing a section makes it unusable.
uci_section *uci_config::find(std::string_view name)
{
    int i = index_of(name);
    return i < 0 ? nullptr : &sections[static_cast<size_t>(i)];
}

int uci_config::index_of(std::string_view name) const
{
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].name == name)
            return static_cast<int>(i);
    return -1;
}

namespace {

// Multiplies by 33 and adds each byte; unsigned overflow wraps harmlessly, and the low 16 bits are
// kept. For "a": 5381 * 33 + 97 = 177670, which masks to 0xb606.
unsigned type_hash(std::string_view type)
{
    unsigned h = 5381;
    for (unsigned char c : type)
        h = h * 33 + c;
    return h & 0xffff;
}

// The mask keeps the index to two hex digits, so the text has nine characters and fits the buffer.
// Index 0 with type "a" gives "cfg00b606"; index 256 would give the same name again.
std::string anonymous_name(size_t index, std::string_view type)
{
    char name[16];
    std::snprintf(name, sizeof name, "cfg%02zx%04x", index & 0xff, type_hash(type));
    return name;
}

bool name_char(char c)
{
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

class tokenizer {
public:
    explicit tokenizer(std::string_view text) : text_(text) {}

    bool run(std::vector<uci_statement> &statements, std::string &error)
    {
        uci_statement words;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') {
                end_statement(statements, words);
                newline();
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '#') {
                // Stops at the line end without consuming it, so the main loop still closes the
                // statement. A '#' inside a word never gets here, because read_word takes it as an
                // ordinary character.
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else {
                std::string word;
                if (!read_word(word)) {
                    error = "Parse error (" + problem_ + ") at line " + std::to_string(line_) +
                            ", byte " + std::to_string(pos_ - line_start_ + 1);
                    return false;
                }
                if (words.words.empty())
                    words.line = line_;
                words.words.push_back(std::move(word));
            }
        }
        // The last line may lack a line end, so its statement is closed here.
        end_statement(statements, words);
        return true;
    }

private:
    void newline()
    {
        ++pos_;
        ++line_;
        line_start_ = pos_;
    }

    static void end_statement(std::vector<uci_statement> &statements, uci_statement &words)
    {
        // Blank and comment lines add no statement, which is why uci_parse can read words[0]
        // unchecked.
        if (!words.words.empty())
            statements.push_back(std::move(words));
        words = uci_statement();
    }

    // One word: unquoted, quoted and escaped parts up to a blank or a line end.
    bool read_word(std::string &word)
    {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                return true;
            if (c == '\'' || c == '"') {
                if (!read_quoted(c, word))
                    return false;
            } else if (c == '\\') {
                // Steps over the backslash; one at the very end of the text adds nothing to the
                // word.
                ++pos_;
                if (pos_ >= text_.size())
                    return true;
                if (text_[pos_] == '\n') {
                    newline();  // an escaped line end continues the line
                    continue;
                }
                word += text_[pos_++];
            } else {
                word += c;
                ++pos_;
            }
        }
        return true;
    }

    bool read_quoted(char quote, std::string &word)
    {
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == quote) {
                ++pos_;
                return true;
            }
            // Inside single quotes a backslash is an ordinary character. As the last byte of the
            // text it is kept, and the missing quote is then reported.
            if (c == '\\' && quote == '"' && pos_ + 1 < text_.size()) {
                ++pos_;
                c = text_[pos_];
            }
            word += c;
            // Line ends inside quotes must be counted too, or later errors would name the wrong
            // line.
            if (c == '\n')
                newline();
            else
                ++pos_;
        }
        problem_ = quote == '\'' ? "unterminated '" : "unterminated \"";
        return false;
    }

    // A view, not a copy: the text must outlive the tokenizer.
    std::string_view text_;
    size_t pos_ = 0;
    size_t line_ = 1;
    size_t line_start_ = 0;
    std::string problem_;
};

}  // namespace

std::string uci_config::new_anonymous_name(std::string_view type) const
{
    // Starts at the position the new section would take when appended. That name may be in use
    // after a deletion: if cfg00, cfg01 and cfg02 of one type lose the first, two remain, cfg02 is
    // taken and the result is cfg03.
    for (size_t i = sections.size();; ++i) {
        std::string name = anonymous_name(i, type);
        if (index_of(name) < 0)
            return name;
    }
}

std::string uci_config::reference(size_t i) const
{
    const uci_section &s = sections[i];
    if (!s.anonymous)
        return s.name;
    // Counts earlier sections of the type, named ones included, as uci_resolve does, so the
    // reference leads back to the same section. An anonymous section after one named section of
    // its type is "@type[1]".
    size_t n = 0;
    for (size_t j = 0; j < i; ++j)
        if (sections[j].type == s.type)
            ++n;
    return "@" + s.type + "[" + std::to_string(n) + "]";
}

bool uci_valid_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!name_char(c))
            return false;
    return true;
}

// Also applied to configuration names. Since '.' and '/' are refused, such a name stays a single
// path component and cannot be split as a key.
bool uci_valid_type(std::string_view type)
{
    if (type.empty())
        return false;
    for (char c : type)
        if (!name_char(c) && c != '-')
            return false;
    return true;
}

// Appends to the statements; after an error those completed before it remain.
bool uci_tokenize(std::string_view text, std::vector<uci_statement> &statements,
                  std::string &error)
{
    return tokenizer(text).run(statements, error);
}

bool uci_parse(std::string_view text, uci_config &config, std::string &error)
{
    std::vector<uci_statement> statements;
    if (!uci_tokenize(text, statements, error))
        return false;
    config.sections.clear();
    // Points into config.sections, whose elements may move when it grows, so it is set anew after
    // each push_back.
    uci_section *current = nullptr;
    for (const auto &statement : statements) {
        const std::vector<std::string> &words = statement.words;
        auto fail = [&](const char *what) {
            error = std::string("Parse error (") + what + ") at line " +
                    std::to_string(statement.line);
            return false;
        };
        const std::string &keyword = words[0];
        if (keyword == "package") {
            continue;
        } else if (keyword == "config") {
            if (words.size() < 2 || words.size() > 3 || !uci_valid_type(words[1]))
                return fail("invalid section type");
            if (words.size() == 3 && !uci_valid_name(words[2]))
                return fail("invalid section name");
            // When the name is new this leaves current null until the section is added below. A
            // reopened section keeps its options.
            if (words.size() == 3 && (current = config.find(words[2])) != nullptr) {
                current->type = words[1];  // a repeated name reopens the section
                continue;
            }
            uci_section s;
            s.type = words[1];
            s.anonymous = words.size() == 2;
            s.name = s.anonymous ? anonymous_name(config.sections.size(), s.type) : words[2];
            config.sections.push_back(std::move(s));
            current = &config.sections.back();
        } else if (keyword == "option" || keyword == "list") {
            if (current == nullptr)
                return fail("option outside a section");
            if (words.size() != 3 || !uci_valid_name(words[1]))
                return fail("invalid option");
            bool list = keyword == "list";
            uci_option *o = current->find(words[1]);
            if (o == nullptr) {
                current->options.push_back({words[1], list, {}});
                o = &current->options.back();
            }
            // A repeated option replaces its value and a repeated list adds to it; a change of
            // kind drops what was there. "list x b", "list x c" gives b and c, but "option x a",
            // "list x b" leaves just b.
            if (!list || !o->list)
                o->values.clear();
            o->list = list;
            o->values.push_back(words[2]);
        } else {
            return fail("invalid command");
        }
    }
    return true;
}


// Writes what uci_config holds, so comments and package lines of the parsed text do not come back.
// A list without values produces no line.
std::string uci_format(const uci_config &config)
{
    std::string out;
    for (const auto &s : config.sections) {
        out += "\nconfig " + s.type;
        if (!s.anonymous)
            out += " " + shell_quoted(s.name);
        out += '\n';
        for (const auto &o : s.options)
            for (const auto &v : o.values)
                out += std::string(o.list ? "\tlist " : "\toption ") + o.name + " " + shell_quoted(v) +
                       "\n";
    }
    return out;
}
