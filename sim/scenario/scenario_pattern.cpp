#include "scenario_pattern.h"

#include <regex>

std::string pattern_fault(const std::string &pattern)
{
    if (pattern.size() > MAX_PATTERN_BYTES)
        return "is longer than " + std::to_string(MAX_PATTERN_BYTES) + " characters";
    int depth = 0;
    bool in_class = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            ++i;  // the escaped character stands for itself
        } else if (in_class) {
            in_class = c != ']';
        } else if (c == '[') {
            in_class = true;
        } else if (c == '(') {
            if (++depth > MAX_PATTERN_GROUPS)
                return "has groups deeper than " + std::to_string(MAX_PATTERN_GROUPS) + " inside one another";
        } else if (c == ')') {
            depth = depth > 0 ? depth - 1 : 0;
        }
    }
    try {
        std::regex check(pattern);
    } catch (const std::regex_error &e) {
        return std::string("is not a valid pattern: ") + e.what();
    }
    return "";
}
