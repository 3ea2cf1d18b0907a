// The command line of one command of a tool: its words, its options ("--name VALUE",
// "--name=VALUE" or a flag "--name") and everything after "--".
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

class command_args {
public:
    // `with_value` names the options that take a value, `flags` those that take none. Anything
    // else that starts with "-" is an error.
    command_args(const std::vector<std::string> &words, const std::set<std::string> &with_value,
                 const std::set<std::string> &flags);

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    const std::vector<std::string> &positional() const { return positional_; }
    const std::vector<std::string> &rest() const { return rest_; }  // after "--"
    bool has_rest() const { return has_rest_; }
    // For a command that takes no command after "--": the words after it are words like the
    // others ("--" only ends the options), so "--dir D" there is two words, never an option.
    void rest_as_words();

    bool flag(const std::string &name) const { return flags_.count(name) != 0; }
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    std::string value(const std::string &name, const std::string &fallback = "") const;

    // The option as a whole number within [low, high]; false (with error set) when it is not.
    bool number(const std::string &name, long low, long high, long &out);

private:
    std::vector<std::string> positional_, rest_;
    bool has_rest_ = false;
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
    std::string error_;
};

// "12" to 12 when the whole text is a decimal number within [low, high].
bool parse_whole_number(const std::string &text, long low, long high, long &out);
