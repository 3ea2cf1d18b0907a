// One UCI configuration file in memory: its sections and their options, read from and written
// back to the UCI text format:
//
//   config wifi-iface 'main'        # a named section; without a name it is anonymous
//       option ssid 'Home'
//       list network 'lan'
//
// Words are unquoted, in single quotes (taken literally) or in double quotes (a backslash takes
// the next character literally); outside quotes a backslash takes the next character
// literally, and adjacent parts form one word, so 'it'\''s' reads as it's. A '#' at the start
// of a word starts a comment. Quoted words may span lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct uci_option {
    std::string name;
    bool list = false;
    std::vector<std::string> values;  // one for an option, any number for a list
};

struct uci_section {
    std::string type;
    std::string name;        // for an anonymous section the generated name ("cfg...")
    bool anonymous = false;  // written without a name
    std::vector<uci_option> options;

    uci_option *find(std::string_view option);
};

struct uci_config {
    std::vector<uci_section> sections;

    uci_section *find(std::string_view name);
    // The position of the section with `name`, or -1.
    int index_of(std::string_view name) const;
    // A section name not in use yet for a new anonymous section of `type`.
    std::string new_anonymous_name(std::string_view type) const;
    // The reference shown for section `i`: its name, or "@type[n]" when anonymous.
    std::string reference(size_t i) const;
};

// One statement of the text: its words and the line it starts on.
struct uci_statement {
    std::vector<std::string> words;
    size_t line = 0;
};

// Splits `text` into statements of words (see above). Used for configuration files and for the
// staged changes. False with `error` set ("Parse error (...) at line L, byte B").
bool uci_tokenize(std::string_view text, std::vector<uci_statement> &statements,
                  std::string &error);

// Parses a configuration file. False with `error` set.
bool uci_parse(std::string_view text, uci_config &config, std::string &error);

// The configuration as file text, each value in single quotes.
std::string uci_format(const uci_config &config);

// Names of configurations and sections, section types and option names as UCI accepts them.
bool uci_valid_name(std::string_view name);  // letters, digits, '_'
bool uci_valid_type(std::string_view type);  // letters, digits, '_', '-'
