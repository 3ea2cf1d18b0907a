/*
 * Builds the JSON line of a call completely in memory, then appends it to the log under an
 * exclusive file lock. The argc/argv overload copies its arguments into a vector and delegates. A
 * call whose log cannot be opened goes unrecorded, and the caller carries on.
 */
#include "journal.h"

#include "escape.h"
#include "noderoot.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int open_journal()
{
    std::string path = node_path(std::string_view("/var/log/calls.jsonl"));
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Only ENOENT, as from a missing log directory, leads to creating the directories and a second
    // try.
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
        line += json_quoted(argv[i]);
    }
    line += "],\"pid\":" + std::to_string(getpid());
    for (const auto &[name, value] : extra)
        line += "," + json_quoted(name) + ":" + json_quoted(value);
    line += "}\n";

    int fd = open_journal();
    if (fd < 0)
        return;
    // Separate processes append to this file, so each waits here for its turn to write.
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
