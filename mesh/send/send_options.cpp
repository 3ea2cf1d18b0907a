/*
 * Logs the command line, then turns it into a send_options record, one option at a time. Later
 * options overwrite or extend what earlier ones set, and numbers outside the range of their field
 * are clamped to its nearest limit.
 */
#include "send_options.h"

#include "hivo_log.h"
#include "satellites.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_send";

namespace {

constexpr size_t command_line_max = 511;

void log_command_line(int argc, char *argv[])
{
    std::string line;
    for (int i = 0; i < argc && line.size() < command_line_max; ++i)
        line.append(argv[i]).append(" ");
    // The loop checks the length before it appends, so one 600-character argument overshoots and
    // is cut here.
    if (line.size() > command_line_max)
        line.resize(command_line_max);
    LOG_I("(PID=%u) %s\n", static_cast<unsigned>(getpid()), line.c_str());
}

char shown_option(int c)
{
    return c >= 32 && c <= 126 ? static_cast<char>(c) : '#';
}

}  // namespace

long decimal_long(const char *text)
{
    // strtol already gives the nearest value for one out of range.
    return std::strtol(text, nullptr, 10);
}

int decimal_int(const char *text)
{
    long v = decimal_long(text);
    // Where long is wider than int, 3000000000 becomes INT_MAX here; a plain cast would turn it
    // negative.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

void parse_send_options(command_runner &run, int argc, char *argv[], send_options &opt)
{
    log_command_line(argc, argv);
    int c;
    while ((c = getopt(argc, argv, "a:bc:f:i:m:p:st:")) != -1) {
        switch (c) {
        case 'a': opt.atype = decimal_int(optarg); break;
        case 'f': opt.ftype = decimal_int(optarg); break;
        case 'b':
            append_satellites(run, opt.destinations);
            opt.status_only = 1;
            break;
        case 'c':
            opt.has_text = true;
            opt.text = optarg;
            break;
        case 'i': opt.offer_id = decimal_int(optarg); break;
        case 'm':
            // Replaces the list, so order matters: "-m X -b" keeps X before the satellites, "-b -m
            // X" leaves X alone, with status_only still set.
            opt.destinations.assign(1, std::string(optarg).substr(0, MAC_TEXT_LENGTH));
            break;
        case 'p': opt.requester_pid = decimal_int(optarg); break;
        case 's': opt.status_only = 1; break;
        case 't': opt.timeout = decimal_long(optarg); break;
        // getopt returns '?' for an unknown option or a missing argument and leaves the letter in
        // optopt.
        default: LOG_E("Illegal option:-%c\n", shown_option(optopt)); break;
        }
    }
}
