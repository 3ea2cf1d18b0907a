#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

namespace {

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Records why a step failed, keeping errno for the caller.
bool failed(std::string *error, const char *what, const std::string &path)
{
    int saved = errno;
    if (error != nullptr)
        *error = std::string(what) + " " + path + ": " + std::strerror(saved);
    errno = saved;
    return false;
}

}  // namespace

bool write_file_atomic(const std::string &path, std::string_view text, unsigned mode, file_mode how,
                       std::string *error)
{
    struct stat st;
    if (how == file_mode::kept && stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    std::string name = path + ".tmp-XXXXXX";
    unique_fd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        return failed(error, "cannot create", name);
    const char *step = nullptr;
    if (!write_all(fd.get(), text))
        step = "cannot write";
    else if (fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
        step = "cannot set the mode of";
    else if (fsync(fd.get()) != 0)
        step = "cannot sync";
    else if (close(fd.release()) != 0)
        step = "cannot write";
    if (step == nullptr && rename(name.c_str(), path.c_str()) == 0)
        return true;
    failed(error, step != nullptr ? step : "cannot replace", step != nullptr ? name : path);
    int saved = errno;
    fd.reset();
    unlink(name.c_str());
    errno = saved;
    return false;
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
