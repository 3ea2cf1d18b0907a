#include "frame.h"

#include "files.h"
#include "hivo_log.h"
#include "mac_text.h"
#include "noderoot.h"
#include "unix_address.h"
#include "unique_fd.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_message";

uint16_t fw_ver[4] = {0, 0, 0, 0};
uint32_t wifi_conf_ver = 0;

// The three name tables are indexed by band number; nullptr marks a number without a name, so a
// reader must test for it as well as for the range.
const char *const band_name[5] = {"eth", "wifi1", "wifi0", nullptr, "guest"};
const char *const band_str[3] = {nullptr, "2.4Ghz", "5Ghz"};
const char *const vap_name[5] = {nullptr, "2.4", "5l", nullptr, "guest"};
// Turns a device index into a band number: 0 gives 2, which is "wifi0" and "5Ghz" in the tables
// above, and 1 gives 1, which is "wifi1" and "2.4Ghz".
const uint16_t dev_idx_to_band[2] = {2, 1};

namespace {

struct catalogue_entry {
    uint32_t ftype, atype;
    const char *name;
    // For the three list kinds this holds the head alone; hivo_payload_size works out their full
    // size before it would fall back on this field.
    long size;  // fixed part; list messages add their entries
};

constexpr catalogue_entry catalogue[] = {
    {HIVO_INFO, INFO_TEXT, "info_text", 512},
    {HIVO_INFO, INFO_JOIN_OFFER, "info_join_offer", 177},
    {HIVO_INFO, INFO_UNNAMED_2, nullptr, 18},
    {HIVO_INFO, INFO_NODE_IDENTITY, "info_node_identity", 54},
    {HIVO_INFO, INFO_NODE_STATUS, "info_node_status", 126},
    {HIVO_INFO, INFO_NODE_RADIOS, "info_node_radios", RADIOS_HEAD},
    {HIVO_INFO, INFO_NODE_CLIENTS, "info_node_clients", CLIENTS_HEAD},
    {HIVO_INFO, INFO_ACK, "info_ack", 0},
    {HIVO_INFO, INFO_NODE_LEAVE, "info_node_leave", 12},
    {HIVO_ACTION, ACTION_RUN_COMMAND, "action_run_command", 520},
    {HIVO_ACTION, ACTION_COMMAND_RESULT, "action_command_result", 520},
    {HIVO_ACTION, ACTION_RENEW_DHCP, "action_renew_dhcp", 0},
    {HIVO_ACTION, ACTION_SET_HOSTNAME, "action_set_hostname", 64},
    {HIVO_ACTION, ACTION_FW_UPGRADE, "action_fw_upgrade", 288},
    {HIVO_ACTION, ACTION_FACTORY_RESET, "action_factory_reset", 0},
    {HIVO_WIFI, WIFI_SETTINGS, "wifi_settings", WIFI_HEAD},
};

// The group and the kind must both match, because kind numbers start again at 0 in each group.
const catalogue_entry *find_entry(uint32_t ftype, uint32_t atype)
{
    for (const auto &e : catalogue)
        if (e.ftype == ftype && e.atype == atype)
            return &e;
    return nullptr;
}

// A list message's count, little-endian as every payload integer.
template <typename T>
T read_at(const void *payload, size_t offset)
{
    return load_le<T>(static_cast<const uint8_t *>(payload) + offset);
}

long list_size(long head, long entry, long count)
{
    // A negative count is refused before the multiplication, since it could otherwise give a small
    // size that passes the limit.
    if (count < 0)
        return -1;
    long size = head + entry * count;
    // With a limit of 1474 bytes, 47 radio entries fit (38 + 47 * 30 = 1448) and 48 do not (1478).
    // For Wi-Fi settings the most is 10 entries (10 + 10 * 145 = 1460).
    return size > static_cast<long>(HIVO_MAX_PAYLOAD) ? -1 : size;
}

// Splits a MAC text at ':' in place; fills up to seven group pointers, returns how many.
int split_mac(char *mac, char *groups[7])
{
    int n = 0;
    char *save = nullptr;
    // A seventh group is collected although a MAC has six, so that groups_to_bytes can tell a text
    // that is too long. strtok_r skips empty groups: "aa::bb" gives two. The pointers lead into
    // `mac`, which must outlive them.
    for (char *g = strtok_r(mac, ":", &save); g != nullptr && n < 7; g = strtok_r(nullptr, ":", &save))
        groups[n++] = g;
    return n;
}

// The bytes of the split groups of a MAC text. The refusal is logged as transform_mac's, the
// converter every send goes through.
int groups_to_bytes(char *const groups[], int count, uint8_t *out)
{
    if (count > 6) {
        LOG_E_AS("transform_mac", "Bad value for mac address\n");
        return -1;
    }
    // Bytes are written as the groups are read, so a bad group leaves the earlier ones in `out`.
    // With fewer than six groups the remaining bytes of `out` keep their value.
    for (int i = 0; i < count; ++i) {
        if (!mac_group_byte(groups[i], out[i])) {
            LOG_E_AS("transform_mac", "Bad value for mac address\n");
            return -1;
        }
    }
    return 0;
}


// The rule of both records: a whole head, and a len within the data area and within what
// arrived.
bool read_record(const void *bytes, size_t size, wire_record &out)
{
    // Defaults for the case that no whole head arrived; once one has, the fields are filled even
    // if the result is false, so the result must be tested before `data` is read up to `len`.
    out = wire_record{0, -1, nullptr};
    constexpr size_t head = offsetof(hivo_frame, data);
    static_assert(head == offsetof(event_record, data));
    if (bytes == nullptr || size < head)
        return false;
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    std::memcpy(&out.word, b, sizeof out.word);
    std::memcpy(&out.len, b + sizeof out.word, sizeof out.len);
    out.data = b + head;
    // The sign is tested first, as a negative len would become a huge size_t. With 108 bytes
    // received, 100 lie after the head: len 100 passes and 101 fails. A len of 1489 fails however
    // much arrived.
    return out.len >= 0 && static_cast<size_t>(out.len) <= HIVO_DATA_SIZE &&
           static_cast<size_t>(out.len) <= size - head;
}

}  // namespace

const char *hivo_msg_name(uint32_t ftype, uint32_t atype)
{
    const catalogue_entry *e = find_entry(ftype, atype);
    return e ? e->name : nullptr;
}

bool read_sender_frame(const void *bytes, size_t size, wire_record &out)
{
    // A message without a whole header names no destination and no type.
    return read_record(bytes, size, out) && static_cast<size_t>(out.len) >= sizeof(hivo_header);
}

bool read_event_record(const void *bytes, size_t size, wire_record &out)
{
    return read_record(bytes, size, out);
}

long hivo_payload_size(uint32_t ftype, uint32_t atype, const void *payload)
{
    const catalogue_entry *e = find_entry(ftype, atype);
    // An unknown pair counts as having no payload, so hivo_sendto sends it as a bare header with
    // len 14.
    if (e == nullptr)
        return 0;
    // The count is read from the payload here, so `payload` must not be null and must reach past
    // the count field for the list kinds.
    if (ftype == HIVO_INFO && atype == INFO_NODE_RADIOS)
        return list_size(RADIOS_HEAD, RADIOS_ENTRY, read_at<int32_t>(payload, RADIOS_COUNT_AT));
    if (ftype == HIVO_INFO && atype == INFO_NODE_CLIENTS)
        return list_size(CLIENTS_HEAD, CLIENTS_ENTRY, read_at<int32_t>(payload, CLIENTS_COUNT_AT));
    // This count is 16 bits and unsigned, so here just the upper limit can refuse it.
    if (ftype == HIVO_WIFI && atype == WIFI_SETTINGS)
        return list_size(WIFI_HEAD, WIFI_ENTRY, read_at<uint16_t>(payload, WIFI_COUNT_AT));
    return e->size;
}

int transform_mac(char *mac, uint8_t *out)
{
    char *groups[7];
    int n = split_mac(mac, groups);
    return groups_to_bytes(groups, n, out);
}

int hivo_sendto(char *mac, const hivo_msg_type *type, const void *payload)
{
    // Sized before anything is copied: a result of at most 1474 is what keeps the payload copy
    // below within frame.data.
    long size = hivo_payload_size(type->ftype, type->atype, payload);
    if (size < 0) {
        LOG_E("Bad entry count for message (%u, %u): the payload would exceed %zu bytes\n",
              type->ftype, type->atype, HIVO_MAX_PAYLOAD);
        return -1;
    }

    char *groups[7];
    int n = split_mac(mac, groups);
    hivo_frame frame;
    // The whole frame is sent whatever its len, so the unused tail has to be zeros and not
    // leftover stack bytes.
    std::memset(&frame, 0, sizeof frame);
    hivo_header header;
    // The zeros also stand in for destination bytes when the MAC text has fewer than six groups.
    std::memset(&header, 0, sizeof header);
    if (groups_to_bytes(groups, n, header.mac) < 0)
        return -1;
    header.ftype = type->ftype;
    header.atype = type->atype;
    frame.kind = HIVO_FRAME_KIND;
    // For example a run-command message has len 14 + 520 = 534, and a settings message with three
    // entries has 14 + 10 + 3 * 145 = 459.
    frame.len = static_cast<uint32_t>(sizeof header + size);
    std::memcpy(frame.data, &header, sizeof header);
    if (size > 0)
        std::memcpy(frame.data + sizeof header, payload, static_cast<size_t>(size));

    unique_fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        LOG_E("Socket creation failed (%s)\n", strerror(errno));
        return -1;
    }
    sockaddr_un addr;
    if (!unix_address(node_path(std::string_view(HIVO_MSG_SERVER_PATH)), addr) ||
        connect(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        LOG_E("Socket connect(%s) failed:%s\n", HIVO_MSG_SERVER_PATH, strerror(errno));
        return -1;
    }

    const char *g[6];
    // The log line takes six groups, so absent ones become empty strings instead of unset
    // pointers.
    for (int i = 0; i < 6; ++i)
        g[i] = i < n ? groups[i] : "";
    LOG_I("Send msg to: %s:%s:%s:%s:%s:%s, ftype: %u, atype: %u\n", g[0], g[1], g[2], g[3], g[4],
          g[5], type->ftype, type->atype);

    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A short write counts as a failure; the rest is not sent again.
    if (send(sock.get(), &frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame)) {
        LOG_E("Device state response to ERROR: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

int create_and_bind_unix_socket(const char *path)
{
    sockaddr_un addr;
    if (!unix_address(node_path(std::string_view(path)), addr)) {
        LOG_E("Bind(%s) failed: %s\n", path, strerror(errno));
        return -1;
    }
    unique_fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        LOG_E("Socket creation failed:%s\n", strerror(errno));
        return -1;
    }
    // bind refuses a path that already exists, so a socket file left by an earlier run is removed
    // first. ENOENT just means there was none.
    if (unlink(addr.sun_path) < 0 && errno != ENOENT) {
        LOG_E("Unlink(%s) failed: %s\r\n", path, strerror(errno));
        return -1;
    }
    if (bind(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        LOG_E("Bind(%s) failed: %s\n", path, strerror(errno));
        return -1;
    }
    // The mode that bind gives the file depends on the umask, so it is set explicitly to let other
    // users connect.
    if (chmod(addr.sun_path, 0666) < 0) {
        LOG_E("Chmod(%s) failed: %s\n", path, strerror(errno));
        return -1;
    }
    // Ownership of the descriptor passes to the caller, who has to close it.
    return sock.release();
}

int make_socket_non_blocking(int fd)
{
    // The present flags are read first so that F_SETFL adds O_NONBLOCK without clearing the
    // others.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        LOG_E("fcntl() failed\n");
        return -1;
    }
    return 0;
}

void get_macaddr(void *dst, const char *ifname, int len)
{
    if (dst == nullptr || ifname == nullptr)
        return;
    // Refused rather than cut, because a shortened name could belong to another interface.
    if (std::strlen(ifname) >= IFNAMSIZ) {
        LOG_E("interface name is too long\n");
        return;
    }
    // The ioctl needs some socket to act on; nothing is sent through it.
    unique_fd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        LOG_E("%s\n", strerror(errno));
        return;
    }
    ifreq req;
    std::memset(&req, 0, sizeof req);
    // The zeroed request and the limit of IFNAMSIZ - 1 keep the name terminated.
    std::strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
    int rc = ioctl(sock.get(), SIOCGIFHWADDR, &req);
    sock.reset();
    if (rc < 0) {
        LOG_E("%s", strerror(errno));
        return;
    }
    // A negative `len` copies nothing, and a large one is limited to the size of sa_data, so `dst`
    // may receive fewer bytes than asked for.
    size_t n = len < 0 ? 0 : static_cast<size_t>(len);
    if (n > sizeof req.ifr_hwaddr.sa_data)
        n = sizeof req.ifr_hwaddr.sa_data;
    std::memcpy(dst, req.ifr_hwaddr.sa_data, n);
}

void pid_file_op(const char *path, int *pid, int mode)
{
    if (path == nullptr)
        return;
    std::string full = node_path(std::string_view(path));
    if (mode == PID_WRITE) {
        // Written whole: a reader sees the old pid or the new, never a part.
        if (!write_file_atomic(full, std::to_string(static_cast<int>(getpid()))))
            LOG_E("Write pid file(%s) failed: %s\n", path, strerror(errno));
    } else if (mode == PID_READ) {
        if (pid == nullptr)
            return;
        FILE *f = std::fopen(full.c_str(), "r");
        if (f == nullptr) {
            *pid = -1;
            return;
        }
        if (std::fscanf(f, "%d", pid) != 1) {
            // no number: the caller's value stays
        }
        std::fclose(f);
    } else {
        unlink(full.c_str());
    }
}
