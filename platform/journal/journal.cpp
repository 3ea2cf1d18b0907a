#include "journal.h"

#include "noderoot.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string json_quote(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

namespace {

int open_journal()
{
    std::string path = node_path(std::string_view("/var/log/calls.jsonl"));
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    mkdir(node_path(std::string_view("/var")).c_str(), 0755);
    mkdir(node_path(std::string_view("/var/log")).c_str(), 0755);
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

void journal_call(const std::vector<std::string> &argv, const journal_fields &extra)
{
    std::string line = "{\"argv\":[";
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0)
            line += ',';
        line += json_quote(argv[i]);
    }
    line += "],\"pid\":" + std::to_string(getpid());
    for (const auto &[name, value] : extra)
        line += "," + json_quote(name) + ":" + json_quote(value);
    line += "}\n";

    int fd = open_journal();
    if (fd < 0)
        return;
    flock(fd, LOCK_EX);
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    flock(fd, LOCK_UN);
    close(fd);
}

void journal_call(int argc, char *const argv[], const journal_fields &extra)
{
    journal_call(std::vector<std::string>(argv, argv + argc), extra);
}
