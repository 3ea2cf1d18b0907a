/*
 * Carries frames between nodes as Unix datagrams: each node binds a socket named by its MAC in a
 * shared folder, and a send goes to the socket named by the receiver's MAC. A send first draws
 * against the rate in the folder's loss file, then tries the delivery, and in either case hands
 * the resulting fate to the trace, which is written while trace.jsonl exists. Both files are
 * looked at again as the program runs, so loss and tracing can be changed without a restart.
 * open() has to succeed before frames can be sent or received.
 */
#include "air.h"

#include "files.h"
#include "hex.h"
#include "unix_address.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace hyd {

namespace {

constexpr auto setting_check_interval = std::chrono::milliseconds(250);
constexpr int send_timeout_ms = 200;  // a receiver whose queue stays full loses the frame

// A setting file usually ends in a newline: without the cut, "5%\n" would not end in its percent
// sign for parse_loss().
std::string trim(const std::string &text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

const char *fate_name(fate f)
{
    switch (f) {
    case fate::delivered: return "delivered";
    case fate::lost: return "lost";
    case fate::unreachable: return "unreachable";
    case fate::congested: return "congested";
    }
    return "?";
}

// Gives a fraction from 0 to 1, or -1 for text that is no rate. "5%" gives 0.05, "5" is above 1
// and gives -1, empty text gives 0, and a lone "%" gives -1.
double parse_loss(const std::string &raw)
{
    std::string text = trim(raw);
    if (text.empty())
        return 0;
    bool percent = text.back() == '%';
    if (percent)
        text.pop_back();
    char *end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod also takes "nan" and "inf". A NaN has to be refused here, since both range
    // comparisons below are false for it.
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(value))
        return -1;
    if (percent)
        value /= 100;
    return value < 0 || value > 1 ? -1 : value;
}

// Between checks the text kept from the last load is returned, so a change may go unseen for up to
// 250 ms.
bool air_setting::read(std::string &text)
{
    auto now = std::chrono::steady_clock::now();
    if (now - checked_ >= setting_check_interval) {
        checked_ = now;
        struct stat st;
        exists_ = stat(path_.c_str(), &st) == 0;
        if (exists_ && (st.st_mtim.tv_sec != mtime_.tv_sec || st.st_mtim.tv_nsec != mtime_.tv_nsec ||
                        st.st_size != size_)) {
            mtime_ = st.st_mtim;
            size_ = st.st_size;
            read_file(path_, text_);
        } else if (!exists_) {
            // No real file has size -1, so a file that comes back is loaded even if its time and
            // size are the old ones.
            size_ = -1;
            text_.clear();
        }
    }
    text = text_;
    return exists_;
}

// Shares checked_ with read(): on one object, a call here would put off the reload there. Each
// setting of air therefore uses just one of the two.
bool air_setting::present()
{
    auto now = std::chrono::steady_clock::now();
    if (now - checked_ >= setting_check_interval) {
        checked_ = now;
        struct stat st;
        exists_ = stat(path_.c_str(), &st) == 0;
    }
    return exists_;
}

air::air(std::string folder, const uint8_t own_mac[son::MAC_LEN], off_t trace_limit)
    : folder_(std::move(folder)), loss_file_(folder_ + "/loss"), trace_switch_(folder_ + "/trace.jsonl"),
      trace_limit_(trace_limit),
      random_(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)))
{
    std::memcpy(mac_, own_mac, son::MAC_LEN);
    path_ = folder_ + "/" + son::format_mac(mac_);
}

bool air::open()
{
    sockaddr_un addr;
    if (!unix_address(path_, addr)) {
        errno = ENAMETOOLONG;
        return false;
    }
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    // Bounds the wait of sendto() on a receiver's full queue; it then fails with EAGAIN, which
    // send() reports as congested.
    timeval timeout{0, send_timeout_ms * 1000};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // A socket file left by an earlier run would make bind() fail with the address in use.
    unlink(path_.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        return false;
    return sock_.adopt(std::move(fd), path_);
}

// No file means no loss; an unreadable value keeps the last good rate.
double air::loss_rate()
{
    std::string text;
    if (!loss_file_.read(text))
        return 0;
    double value = parse_loss(text);
    if (value < 0) {
        std::fprintf(stderr, "hyd: %s/loss: not a loss rate (0 to 1, or 0%% to 100%%): %s\n",
                     folder_.c_str(), trim(text).c_str());
        return loss_;
    }
    loss_ = value;
    return value;
}

fate air::send(const uint8_t to[son::MAC_LEN], uint64_t msg_type, const uint8_t *data, uint32_t len)
{
    fate result;
    double loss = loss_rate();
    // The draw is below 1, so a rate of 1 loses every frame.
    if (loss > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < loss) {
        result = fate::lost;
    } else {
        son::air_frame frame;
        frame.magic = son::AIR_MAGIC;
        std::memcpy(frame.from, mac_, son::MAC_LEN);
        std::memcpy(frame.to, to, son::MAC_LEN);
        frame.msg_type = msg_type;
        frame.len = len;
        std::memcpy(frame.data, data, len);
        sockaddr_un addr;
        std::string peer = folder_ + "/" + son::format_mac(to);
        if (!unix_address(peer, addr)) {
            result = fate::unreachable;
        } else {
            ssize_t n = sendto(sock_.get(), &frame, son::AIR_HEAD + len, MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            if (n >= 0)
                result = fate::delivered;
            else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
                result = fate::congested;
            else
                result = fate::unreachable;
        }
    }
    trace(to, msg_type, data, len, result);
    return result;
}

// Never waits. False means either that nothing was queued or that the datagram taken was not a
// valid frame.
bool air::receive(son::air_frame &frame)
{
    ssize_t n = recv(sock_.get(), &frame, sizeof frame, MSG_DONTWAIT);
    return n >= 0 && son::air_frame_valid(frame, static_cast<size_t>(n));
}

void air::trace(const uint8_t to[son::MAC_LEN], uint64_t msg_type, const uint8_t *data, uint32_t len,
                fate f)
{
    if (!trace_switch_.present())
        return;
    timeval now;
    gettimeofday(&now, nullptr);
    std::string hex = hex_encode(data, len);
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"time\":%lld.%06ld,\"from\":\"%s\",\"to\":\"%s\",\"ftype\":%u,"
                  "\"atype\":%u,\"len\":%u,\"fate\":\"%s\",\"data\":\"",
                  static_cast<long long>(now.tv_sec), static_cast<long>(now.tv_usec),
                  son::format_mac(mac_).c_str(), son::format_mac(to).c_str(),
                  static_cast<unsigned>(msg_type & 0xffffffffu),
                  static_cast<unsigned>(msg_type >> 32), len, fate_name(f));
    std::string line = head + hex + "\"}\n";
    // One write of a whole line in append mode: the hyds of one air never mix their lines.
    const std::string path = folder_ + "/trace.jsonl";
    // Without O_CREAT, a removed trace file stays removed and tracing stays off.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    // With a limit of 1000, a file of 900 takes a line of 100 but rotates for one of 150. An empty
    // file takes a line of any length.
    if (fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size + static_cast<off_t>(line.size()) > trace_limit_) {
        if (!rotate_trace(fd, line.size()))
            return;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            return;
    }
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

// Closes `fd` on every path, so the caller must open the name again. True means that the trace
// file was still there, not that it was moved.
bool air::rotate_trace(int fd, size_t incoming)
{
    const std::string path = folder_ + "/trace.jsonl", older = path + ".0";
    // The hyds of the air rotate one at a time: the first to take the lock on the full file
    // moves it; the others then find a new file under the name. Closing `fd` releases the lock.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &lock) < 0 && errno == EINTR) {
    }
    struct stat open_st, path_st;
    bool on = stat(path.c_str(), &path_st) == 0;
    // A different inode means another process rotated during the wait for the lock. The size is
    // read afresh under the lock.
    if (on && fstat(fd, &open_st) == 0 && open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino &&
        open_st.st_size + static_cast<off_t>(incoming) > trace_limit_) {
        // The full file becomes the older copy by a second name first, which replaces the
        // previous older copy in one step, then a new empty file takes the name in one step:
        // neither name is ever missing, and a line another hyd is writing into the full file
        // lands in the older copy.
        const std::string own = "." + std::to_string(getpid());
        const std::string fresh = path + ".new" + own, moved = older + ".new" + own;
        int created = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (created >= 0) {
            close(created);
            // link() fails if its new name exists, as after a process with the same pid that
            // stopped halfway.
            unlink(moved.c_str());
            if (link(path.c_str(), moved.c_str()) == 0 && std::rename(moved.c_str(), older.c_str()) == 0)
                std::rename(fresh.c_str(), path.c_str());
            else if (std::rename(path.c_str(), older.c_str()) == 0)  // no hard links here
                std::rename(fresh.c_str(), path.c_str());
            // After a full rotation these names are normally gone already; after a failed step
            // this clears what is left.
            unlink(moved.c_str());
            unlink(fresh.c_str());
        }
    }
    close(fd);
    return on;
}

}  // namespace hyd
