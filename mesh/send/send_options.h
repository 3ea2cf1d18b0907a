// The command line of hivo_send: options "a:bc:f:i:m:p:st:", parsed in order.
#pragma once

#include "command_runner.h"

#include <string>
#include <vector>

struct send_options {
    int ftype = -1;  // -f, required
    int atype = -1;  // -a, required
    // -m sets the list to one address, -b appends the satellites in status 3; each address is
    // at most 17 characters. The list grows with what -b finds, so no satellite is skipped.
    std::vector<std::string> destinations;
    bool has_text = false;  // -c given
    std::string text;       // -c
    int offer_id = 0;       // -i
    int requester_pid = 0;  // -p
    int status_only = 0;    // -s, -b
    long timeout = 10;      // -t, seconds
};

// The length of a MAC text: six two-digit groups and five colons.
constexpr size_t MAC_TEXT_LENGTH = 17;

// A decimal number with the usual rule (leading blanks, optional sign, digits); 0 when the
// text holds none; clamped to the range of the result.
long decimal_long(const char *text);
int decimal_int(const char *text);

// Logs the whole command line, then parses the options into `opt`. An unknown option, or one
// without its argument, is logged and skipped. -b reads the satellites through `run`.
void parse_send_options(command_runner &run, int argc, char *argv[], send_options &opt);
