/*
 * Runs a command into a string and picks pieces out of such text; the helpers keep no state, and a
 * key that is not found gives an empty string.
 */
#include "report_text.h"

#include "escape.h"

#include <cctype>
#include <cstdio>

std::string report_capture(command_runner &run, const std::vector<std::string> &argv,
                           unsigned size, int *status)
{
    std::vector<char> out(size, '\0');
    int rc = run.run_argv(argv, out.data(), size);
    if (status)
        *status = rc;
    return out.data();
}

std::string report_cut(std::string text, unsigned size)
{
    if (size > 0 && text.size() > size - 1)
        text.resize(size - 1);
    return text;
}

std::string report_line_value(const std::string &output, const std::string &key)
{
    size_t at = 0;
    while (at <= output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        if (output.compare(at, key.size(), key) == 0)
            return output.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

std::string report_first_word(const std::string &text)
{
    size_t n = 0;
    while (n < text.size() && !std::isspace(static_cast<unsigned char>(text[n])))
        ++n;
    return text.substr(0, n);
}

std::string report_traffic_json(uint32_t upload, uint32_t download)
{
    return "{\"upload\":" + json_quoted_ascii(std::to_string(upload)) +
           ",\"download\":" + json_quoted_ascii(std::to_string(download)) + "}";
}
