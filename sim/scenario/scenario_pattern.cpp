/*
 * Scans a pattern once from left to right, and only then compiles it to catch syntax errors. The
 * order matters: the scan turns away sizes, nesting and numbers that the compiler must not be
 * given. It does not judge syntax, so a stray brace or bracket is left to the compiler.
 */
#include "scenario_pattern.h"

#include <cctype>
#include <regex>

namespace {

size_t digits_at(const std::string &p, size_t i)
{
    size_t n = 0;
    while (i + n < p.size() && std::isdigit(static_cast<unsigned char>(p[i + n])))
        ++n;
    return n;
}

// Whether the numbers of the "{n}", "{n,}" or "{n,m}" at `i` are within MAX_PATTERN_REPEAT.
bool repeat_within(const std::string &p, size_t i)
{
    for (size_t at = i + 1;;) {
        size_t n = digits_at(p, at);
        // The digit count is tested first, so std::stol gets at most four digits and cannot
        // overflow. "{2,1001}" passes on 2, steps over the comma and fails on 1001.
        if (n > 4 || (n > 0 && std::stol(p.substr(at, n)) > MAX_PATTERN_REPEAT))
            return false;
        at += n;
        if (n == 0 || at >= p.size() || p[at] != ',')
            return true;
        ++at;
    }
}

}  // namespace

std::string pattern_fault(const std::string &pattern)
{
    if (pattern.size() > MAX_PATTERN_BYTES)
        return "is longer than " + std::to_string(MAX_PATTERN_BYTES) + " characters";
    int depth = 0;
    bool in_class = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            if (digits_at(pattern, i + 1) > MAX_BACKREF_DIGITS)
                return "has a back-reference of more than " + std::to_string(MAX_BACKREF_DIGITS) + " digits";
            ++i;  // the escaped character stands for itself
        } else if (in_class) {
            // Inside a class, parentheses and braces are plain characters, so "[({]" opens no
            // group.
            in_class = c != ']';
        } else if (c == '[') {
            in_class = true;
        } else if (c == '(') {
            if (++depth > MAX_PATTERN_GROUPS)
                return "has groups deeper than " + std::to_string(MAX_PATTERN_GROUPS) + " inside one another";
        } else if (c == ')') {
            // An unmatched ")" leaves the depth at 0, so it cannot hide the nesting of later
            // groups.
            depth = depth > 0 ? depth - 1 : 0;
        } else if (c == '{' && !repeat_within(pattern, i)) {
            return "repeats more than " + std::to_string(MAX_PATTERN_REPEAT) + " times";
        }
    }
    try {
        std::regex check(pattern);
    } catch (const std::regex_error &e) {
        return std::string("is not a valid pattern: ") + e.what();
    }
    return "";
}
