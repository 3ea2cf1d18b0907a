#include "join_offers.h"

#include "files.h"
#include "hivo_log.h"
#include "mac_text.h"
#include "noderoot.h"
#include "unique_fd.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_message";

namespace {

std::string record_path(const uint8_t mac[6])
{
    return node_path(std::string(HIVO_OFFER_DIR "/") + mac_text(mac));
}

template <typename T>
bool take_number(std::string_view &text, T &value)
{
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr == text.data())
        return false;
    text.remove_prefix(static_cast<size_t>(ptr - text.data()));
    return true;
}

// Writes `text` through a temporary file beside `path`, renamed over it: a reader sees the
// old record or the new one, never a part.
bool write_whole(const std::string &path, const std::string &text)
{
    std::string temp = path + ".XXXXXX";
    unique_fd fd(mkstemp(temp.data()));
    if (!fd)
        return false;
    bool ok = write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fchmod(fd.get(), 0644) == 0;
    fd.reset();
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

}  // namespace

std::string offer_record_text(const join_offer_record &record)
{
    return std::to_string(record.offer_id) + " " + std::to_string(record.made_at) + "\n";
}

bool parse_offer_record(std::string_view text, join_offer_record &record)
{
    join_offer_record r;
    if (!take_number(text, r.offer_id) || text.empty() || text[0] != ' ')
        return false;
    text.remove_prefix(1);
    if (!take_number(text, r.made_at))
        return false;
    if (!text.empty() && text != "\n")
        return false;
    record = r;
    return true;
}

long offer_clock_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec);
}

bool record_join_offer(const uint8_t mac[6], int32_t offer_id)
{
    std::string dir = node_path(std::string_view(HIVO_OFFER_DIR));
    if (mkdir(dir.c_str(), 0755) < 0 && errno != EEXIST) {
        LOG_E("Cannot record the offer to %s: mkdir(%s) failed: %s\n", mac_text(mac).c_str(),
              HIVO_OFFER_DIR, strerror(errno));
        return false;
    }
    join_offer_record record{offer_id, offer_clock_now()};
    if (!write_whole(record_path(mac), offer_record_text(record))) {
        LOG_E("Cannot record the offer to %s: %s\n", mac_text(mac).c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool join_offer_fresh(const uint8_t mac[6], long now)
{
    std::string text;
    if (!read_file(record_path(mac), text))
        return false;
    join_offer_record record;
    return parse_offer_record(text, record) && record.made_at <= now &&
           now - record.made_at <= HIVO_OFFER_VALID_S;
}
