/*
 * Lists the process's descriptors from /proc/self/fd and sets FD_CLOEXEC on those missing from a
 * list taken earlier; both lists are sorted because the lookup is a binary search.
 */
#include "descriptors.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

}  // namespace

std::vector<int> open_descriptors()
{
    std::vector<int> fds;
    std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
    if (!dir)
        return fds;
    const int own = dirfd(dir.get());
    while (const dirent *entry = readdir(dir.get())) {
        char *end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Drops "." and "..", which are no numbers, and the descriptor of this listing, which
        // closes on return.
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        fds.push_back(static_cast<int>(fd));
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

void close_on_exec_all_but(const std::vector<int> &keep)
{
    for (int fd : open_descriptors()) {
        if (std::binary_search(keep.begin(), keep.end(), fd))
            continue;
        // A descriptor closed since the listing gives -1 and is passed over.
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0)
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}
