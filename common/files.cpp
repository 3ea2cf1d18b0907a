/*
 * Reads files whole through a descriptor that closes itself on every return, and cuts text into
 * lines.
 */
#include "files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "unique_fd.h"

bool read_file(const std::string &path, std::string &text)
{
    text.clear();
    unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        // A signal arriving before any data is no failure; the read is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Drops the part already read, so a caller never sees half a file.
            text.clear();
            return false;
        }
        if (n == 0)
            return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

std::string read_file(const std::string &path)
{
    std::string text;
    read_file(path, text);
    return text;
}

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(at, end - at));
        // Steps over the line feed: "a\n\nb\n" gives "a", "" and "b", then the loop ends.
        at = end + 1;
    }
    return lines;
}
