#include "command_args.h"

#include <cerrno>
#include <cstdlib>

command_args::command_args(const std::vector<std::string> &words,
                           const std::set<std::string> &with_value,
                           const std::set<std::string> &flags)
{
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w == "--") {
            has_rest_ = true;
            rest_.assign(words.begin() + static_cast<long>(i) + 1, words.end());
            return;
        }
        if (w.size() < 2 || w[0] != '-') {
            positional_.push_back(w);
            continue;
        }
        std::string name = w, value;
        size_t eq = w.find('=');
        bool inline_value = w.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inline_value) {
            name = w.substr(0, eq);
            value = w.substr(eq + 1);
        }
        if (with_value.count(name)) {
            if (!inline_value) {
                if (i + 1 >= words.size()) {
                    error_ = "option " + name + " needs a value";
                    return;
                }
                value = words[++i];
            }
            values_[name] = value;
        } else if (flags.count(name) && !inline_value) {
            flags_.insert(name);
        } else {
            error_ = "unknown option " + name;
            return;
        }
    }
}

void command_args::rest_as_words()
{
    positional_.insert(positional_.end(), rest_.begin(), rest_.end());
    rest_.clear();
    has_rest_ = false;
}

std::string command_args::value(const std::string &name, const std::string &fallback) const
{
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

bool command_args::number(const std::string &name, long low, long high, long &out)
{
    auto it = values_.find(name);
    if (it == values_.end())
        return true;
    if (!parse_whole_number(it->second, low, high, out)) {
        error_ = "option " + name + " needs a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high);
        return false;
    }
    return true;
}

bool parse_whole_number(const std::string &text, long low, long high, long &out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    out = v;
    return true;
}
