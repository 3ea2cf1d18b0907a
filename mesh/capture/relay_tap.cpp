/*
 * Stands between the node's programs and the relay by swapping socket names in the file system.
 * interpose() links the relay's socket to a second name, binds a socket of its own under a
 * temporary name and renames that over the relay's path. serve_one() then takes one connection at
 * a time, reads up to a frame, sends it to the second name and shows it to the caller. The inode
 * of the tap's socket, kept in ino_, tells whether the path is still the tap's; when it is not,
 * serve_one() interposes again. The destructor undoes the swap through restore().
 */
#include "relay_tap.h"

#include "frame.h"
#include "unix_address.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int client_timeout_ms = 1000;  // a program that never finishes its frame is dropped

std::string errtext(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// 0 stands for "no socket here": a missing path, a failed stat and a file of another kind all give
// it.
ino_t inode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_ino : 0;
}

void set_timeout(int fd, int ms)
{
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads until `size` bytes, the end of the stream or the time-out; the count read.
size_t read_up_to(int fd, uint8_t *buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        // The time-out applies to each recv, not to the frame as a whole. End of stream and
        // time-out both keep what has come so far, so the caller knows a torn frame by its count
        // alone.
        ssize_t n = recv(fd, buf + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Opens a fresh connection for each frame and closes it on return, so the relay sees the same
// bytes followed by an end of stream. A partly sent frame counts as not taken.
bool pass_on(const std::string &relay, const uint8_t *bytes, size_t n)
{
    sockaddr_un addr;
    if (!unix_address(relay, addr))
        return false;
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        return false;
    set_timeout(fd.get(), client_timeout_ms);
    size_t sent = 0;
    while (sent < n) {
        ssize_t w = send(fd.get(), bytes + sent, n - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        sent += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

// All three names lie in one directory, as link and rename cannot cross file systems. The suffixes
// are added to path_, because `path` has been moved from by then.
relay_tap::relay_tap(std::string path)
    : path_(std::move(path)), aside_(path_ + ".tapped"), temp_(path_ + ".tap")
{
}

relay_tap::~relay_tap() { restore(); }

bool relay_tap::ours() const { return ino_ != 0 && inode_of(path_) == ino_; }

bool relay_tap::open(std::string &error)
{
    if (inode_of(aside_) != 0) {
        error = aside_ + " exists: another capture runs on this relay, or one ended without "
                         "giving the relay its socket back (then move it back to " + path_ + ")";
        return false;
    }
    return interpose(error);
}

bool relay_tap::interpose(std::string &error)
{
    if (inode_of(path_) == 0) {
        // errtext prints errno, which inode_of does not set when the path exists but is no socket.
        errno = ENOENT;
        error = errtext("no relay socket at", path_);
        return false;
    }
    // A second name for the relay's socket first: programs reach the relay under either name,
    // and the rename below swaps ours in without a moment in which the name is missing.
    unlink(aside_.c_str());
    if (link(path_.c_str(), aside_.c_str()) < 0) {
        error = errtext("cannot link", aside_);
        return false;
    }
    sockaddr_un addr;
    if (!unix_address(temp_, addr)) {
        error = "socket path too long: " + temp_;
        return false;
    }
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A leftover temporary name would make bind fail with EADDRINUSE.
    unlink(temp_.c_str());
    // Connecting needs write permission on the socket file, and the umask may have removed it at
    // bind. listen comes before the rename, so no program can meet a socket that is not yet
    // listening.
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        chmod(temp_.c_str(), 0666) < 0 || listen(fd.get(), 10) < 0) {
        error = errtext("cannot listen at", temp_);
        unlink(temp_.c_str());
        unlink(aside_.c_str());
        return false;
    }
    // Read before the rename, which keeps the inode. Read afterwards from path_, it could belong
    // to a socket the relay had just bound there.
    ino_t ino = inode_of(temp_);
    if (rename(temp_.c_str(), path_.c_str()) < 0) {
        error = errtext("cannot take the name", path_);
        unlink(temp_.c_str());
        unlink(aside_.c_str());
        return false;
    }
    listen_ = std::move(fd);
    ino_ = ino;
    return true;
}

void relay_tap::restore()
{
    // A tap that never got in place has no listening socket and must not touch the names, which
    // may belong to another running capture.
    if (!listen_)
        return;
    if (ours())
        rename(aside_.c_str(), path_.c_str());  // the relay's socket under its own name again
    else
        unlink(aside_.c_str());  // the relay bound a new socket; the old name is stale
    listen_.reset();
    ino_ = 0;
}

bool relay_tap::serve_one(int timeout_ms, const frame_seen &seen, std::string &error)
{
    // Checked on every call, since a relay that binds anew leaves listen_ valid but out of reach
    // of the programs.
    if (!ours()) {
        // The relay started again and bound a fresh socket over ours.
        listen_.reset();
        unlink(aside_.c_str());
        ino_ = 0;
        if (!interpose(error))
            return false;
    }
    pollfd p{listen_.get(), POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    // A time-out or a signal is success without a frame, so the caller can test its own stop
    // conditions.
    if (r <= 0)
        return r == 0 || errno == EINTR;
    unique_fd client(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client)
        return true;
    set_timeout(client.get(), client_timeout_ms);
    uint8_t frame[sizeof(hivo_frame)];
    size_t n = read_up_to(client.get(), frame, sizeof frame);
    // The program is let go before the relay is contacted, so it does not wait for the relay and
    // does not learn whether the frame was taken.
    client.reset();
    // A connection closed without data is neither passed on nor shown, so it does not count as a
    // frame.
    if (n == 0)
        return true;
    bool passed = pass_on(aside_, frame, n);
    seen(frame, n, passed);
    return true;
}
