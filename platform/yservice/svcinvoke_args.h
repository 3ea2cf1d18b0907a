// svcinvoke's command line: the service, the method and the request body it asks for.
#pragma once

#include <optional>
#include <string>

struct invocation {
    std::string service, method, body;
};

// SERVICE.METHOD [NAME=VALUE ...] (the body: a JSON object of string members, the last of
// equal names winning) or -b BODY SERVICE.METHOD (the body as it stands). Nothing for any
// other form. Reads the options with getopt(), from the start of `argv` each time.
std::optional<invocation> parse_command_line(int argc, char *argv[]);

// The JSON object of the NAME=VALUE words; "" when a word has no '=' or an empty name.
std::string object_of_assignments(char *const *first, char *const *last);
