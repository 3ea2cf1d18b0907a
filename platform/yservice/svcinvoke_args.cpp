/*
 * Turns the command line into an invocation, or into nothing when a word does not fit. The target
 * is split first, then the body comes either from -b unchanged or from the remaining words as
 * compact JSON.
 */
#include "svcinvoke_args.h"

#include <json/json.h>

#include <cstring>
#include <unistd.h>

std::string object_of_assignments(char *const *first, char *const *last)
{
    Json::Value body(Json::objectValue);
    for (; first != last; ++first) {
        const char *eq = std::strchr(*first, '=');
        // The first '=' ends the name, so "a=b=c" gives a the value "b=c".
        if (eq == nullptr || eq == *first)
            return {};
        body[std::string(*first, static_cast<size_t>(eq - *first))] = eq + 1;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, body);
}

std::optional<invocation> parse_command_line(int argc, char *argv[])
{
    optind = 0;  // getopt starts afresh: glibc's full reset, also of its place within a word
    std::optional<std::string> raw_body;
    int opt;
    // The '+' stops getopt at the target, so later words starting with '-' are not taken as
    // options.
    while ((opt = getopt(argc, argv, "+b:")) != -1) {
        if (opt != 'b')
            return std::nullopt;
        raw_body = optarg;
    }
    if (optind >= argc)
        return std::nullopt;
    std::string target = argv[optind];
    size_t dot = target.find('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    invocation call{target.substr(0, dot), target.substr(dot + 1), {}};
    if (raw_body) {
        if (optind + 1 != argc)
            return std::nullopt;
        call.body = *raw_body;
        return call;
    }
    call.body = object_of_assignments(argv + optind + 1, argv + argc);
    // No assignments give "{}", so an empty body can only mean a bad word.
    if (call.body.empty())
        return std::nullopt;
    return call;
}
