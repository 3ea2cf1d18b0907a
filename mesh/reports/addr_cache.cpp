/*
 * Fills and reads a short-lived cache of client addresses in Redis. The scans turn DHCP files and
 * `ip neigh` output into text records, check or trim them, and write hashes keyed by MAC and VLAN;
 * the lookups rebuild the same keys and read the hashes back. Scans and lookups share nothing but
 * those keys, so a scan must have run within the last 30 seconds for a lookup to find its data. An
 * address lookup also writes: it adds its result to a per-MAC set in a second database and gives
 * back that set as text.
 */
#include "addr_cache.h"

#include "noderoot.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint16_t DB_ADDR = 2;
constexpr uint16_t DB_ADDR_HISTORY = 3;
constexpr const char *EXPIRY_SECONDS = "30";
constexpr size_t LINE_MAX_CHARS = 511;
constexpr size_t IP_MAX = 15, MAC_MAX = 23, HOSTNAME_MAX = 63;
constexpr unsigned BRIDGES_CAPTURE = 19376, NEIGHBOURS_CAPTURE = 4400;

// The prefixes include their indentation: "  client-hostname" matches only a line that begins with
// just those two blanks.
struct dhcp_format {
    const char *file;      // printf form with the VLAN text
    const char *ip;        // line prefixes, each compared over its own length
    const char *hostname;
    const char *mac;
};

// Indexed by mode, so the order must follow DHCP_LEASES = 0 and DHCP_RESERVATIONS = 1.
constexpr dhcp_format formats[2] = {
    {"/var/lib/dhcpd/dhcpd_br_v%s.leases", "lease", "  client-hostname", "  hardware ethernet"},
    {"/etc/networkmanagement/dhcp/dhcpd_br_v%s.conf", "host", "#dev_name", "hardware ethernet"},
};

// One line of `text` without its line feed, cut to 511 characters (the rest of a longer line
// is dropped, so it can never be read as a line of its own); `text` moves past it. False at
// the end of the text.
bool read_line(std::string_view &text, std::string_view &line)
{
    if (text.empty())
        return false;
    size_t end = text.find('\n');
    line = text.substr(0, end);
    // Steps over the line feed too, so a text ending in one does not give a further, empty line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() > LINE_MAX_CHARS)
        line = line.substr(0, LINE_MAX_CHARS);
    return true;
}

bool starts_with(std::string_view line, std::string_view prefix)
{
    return line.compare(0, prefix.size(), prefix) == 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && is_blank(s[i]))
        ++i;
    return s.substr(i);
}

std::string first_word(std::string_view rest, size_t max)
{
    rest = skip_blanks(rest);
    size_t n = 0;
    while (n < rest.size() && !std::isspace(static_cast<unsigned char>(rest[n])))
        ++n;
    return std::string(rest.substr(0, n < max ? n : max));
}

// The text between the first quote and the next one (or the line end).
std::string quoted_text(std::string_view rest, size_t max)
{
    size_t open = rest.find('"');
    if (open == std::string_view::npos)
        return {};
    rest = rest.substr(open + 1);
    size_t close = rest.find('"');
    size_t n = close == std::string_view::npos ? rest.size() : close;
    return std::string(rest.substr(0, n < max ? n : max));
}

// Stops at the first character that is neither a hexadecimal digit nor ':', so "
// AA:BB:CC:00:11:22;" gives "aa:bb:cc:00:11:22". Lower case matters because Redis compares keys
// byte by byte.
std::string mac_run(std::string_view rest, size_t max)
{
    rest = skip_blanks(rest);
    std::string mac;
    for (char c : rest) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':')
            break;
        if (mac.size() == max)
            break;
        mac += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return mac;
}

// One block, up to a line that begins with '}' or the end of the text. False when the text
// had no line left.
bool read_block(std::string_view &text, const dhcp_format &fmt, dhcp_record &rec)
{
    // Clears the previous block's values, since parse_dhcp_text reuses one record for all blocks.
    rec = dhcp_record{};
    std::string_view l;
    bool any = false;
    while (read_line(text, l)) {
        any = true;
        if (starts_with(l, fmt.ip))
            rec.ip = first_word(l.substr(std::strlen(fmt.ip)), IP_MAX);
        else if (starts_with(l, fmt.hostname))
            rec.hostname = quoted_text(l.substr(std::strlen(fmt.hostname)), HOSTNAME_MAX);
        else if (starts_with(l, fmt.mac))
            rec.mac = mac_run(l.substr(std::strlen(fmt.mac)), MAC_MAX);
        // Only a brace in the first column ends a block; an indented one is read past.
        if (!l.empty() && l[0] == '}')
            break;
    }
    return any;
}

bool read_file(const std::string &path, std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    std::fclose(f);
    return true;
}

// An empty field is not written, so a value stored earlier under the same key stays. EXPIRE comes
// last because HSET creates a key without a time limit, and EXPIRE does nothing on a key that does
// not exist.
void store_record(report_services &services, const dhcp_record &rec, const std::string &vlan)
{
    std::string key = rec.mac + "_" + vlan + "_dhcp";
    if (!rec.hostname.empty())
        services.redis(DB_ADDR, {"HSET", key, "hostname", rec.hostname});
    if (!rec.ip.empty())
        services.redis(DB_ADDR, {"HSET", key, "ip", rec.ip});
    services.redis(DB_ADDR, {"EXPIRE", key, EXPIRY_SECONDS});
}

bool all_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A VLAN number text as it appears in keys (no leading zeros); empty when `text` is not one.
// Only digits are accepted, since the text becomes part of a file name.
std::string vlan_key(const char *text)
{
    if (text == nullptr || std::strlen(text) > 5 || !all_digits(text))
        return {};
    // At most five digits get here, so the conversion cannot overflow. "007" becomes "7"; "70000"
    // exceeds the 16 bits of a lookup's VLAN and gives an empty text.
    unsigned long n = std::strtoul(text, nullptr, 10);
    return n > 65535 ? std::string() : std::to_string(n);
}

// Gives one part more than there are separators, empty ones included: "a;b;" gives "a", "b" and
// "".
std::vector<std::string> split(std::string_view text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos
                                                                           : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// Six two-digit hexadecimal groups joined by ':'.
bool is_mac_text(std::string_view s)
{
    if (s.size() != 17)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool ok = i % 3 == 2 ? s[i] == ':' : std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
        if (!ok)
            return false;
    }
    return true;
}

bool is_ipv4_text(const std::string &s)
{
    in_addr a;
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

std::string hget(report_services &services, uint16_t db, const std::string &key, const char *field)
{
    return services.redis(db, {"HGET", key, field}).text;
}

// Must build the same form as the keys in store_record and scan_neighbours. `mac` goes in
// unchanged, so it has to be non-null, and in lower case to match.
std::string key_for(const char *mac, uint16_t vlan, const char *kind)
{
    return std::string(mac) + "_" + std::to_string(vlan) + "_" + kind;
}

// `size` must be at least 1: with 0 the subtraction would wrap to a huge length. With 64, a value
// of 70 characters gives 63 and the terminator.
void copy_cut(const std::string &value, char *out, int size)
{
    size_t n = value.size() < static_cast<size_t>(size) - 1 ? value.size()
                                                             : static_cast<size_t>(size) - 1;
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
}

}  // namespace

std::vector<dhcp_record> parse_dhcp_text(int mode, std::string_view text)
{
    std::vector<dhcp_record> records;
    if (mode != DHCP_LEASES && mode != DHCP_RESERVATIONS)
        return records;
    dhcp_record rec;
    while (read_block(text, formats[mode], rec))
        if (!rec.mac.empty())
            records.push_back(rec);
    return records;
}

std::vector<neighbour_entry> parse_neighbours(std::string_view output)
{
    std::vector<neighbour_entry> entries;
    for (const auto &line : split(output, '\n')) {
        auto fields = split(line, ';');
        // The empty part after the last line feed is dropped here too.
        if (fields.size() < 3)
            continue;
        neighbour_entry e{fields[0], vlan_key(fields[1].c_str()), fields[2]};
        // The filter's loose address pattern also fits parts of IPv6 lines; keep only the
        // forms it is meant to give. Keys carry the VLAN number as the lookups write it.
        if (is_mac_text(e.mac) && !e.vlan.empty() && is_ipv4_text(e.ip))
            entries.push_back(std::move(e));
    }
    return entries;
}

int scan_dhcp_file(report_services &services, int mode, const char *vlan)
{
    if (mode != DHCP_LEASES && mode != DHCP_RESERVATIONS)
        return -1;
    std::string key_vlan = vlan_key(vlan);
    if (key_vlan.empty())
        return -1;
    char name[128];
    // vlan_key has accepted `vlan`, so at most five digits go into the name. The name takes the
    // text as given, the keys take the form without leading zeros.
    std::snprintf(name, sizeof name, formats[mode].file, vlan);
    std::string text;
    if (!read_file(node_path(std::string_view(name)), text))
        return -1;
    for (const auto &rec : parse_dhcp_text(mode, text))
        store_record(services, rec, key_vlan);
    return 0;
}

int scan_dhcp_all(report_services &services)
{
    // Zero-filled, so the buffer reads as an empty text if the command writes nothing.
    std::vector<char> out(BRIDGES_CAPTURE, '\0');
    services.run_line("brctl show | sed -n \"s/^br_v\\([0-9]\\+\\)[ \\t]\\+.*/\\1/p\"", out.data(),
                      BRIDGES_CAPTURE);
    for (const auto &n : split(out.data(), '\n')) {
        if (n.empty())
            continue;
        // Both files write the same keys and the reservations go second, so their address and host
        // name replace those of a lease. A file that cannot be read does not stop the scan.
        scan_dhcp_file(services, DHCP_LEASES, n.c_str());
        scan_dhcp_file(services, DHCP_RESERVATIONS, n.c_str());
    }
    return 0;
}

int scan_neighbours(report_services &services)
{
    std::vector<char> out(NEIGHBOURS_CAPTURE, '\0');
    services.run_line("ip neigh | sed -n \"s/\\([0-9]*.[0-9]*.[0-9]*.[0-9]*\\) dev "
                      "br_v\\([0-9]*\\) lladdr \\([0-9a-f:]*\\) REACHABLE/\\3;\\2;\\1/p;\"",
                      out.data(), NEIGHBOURS_CAPTURE);
    for (const auto &e : parse_neighbours(out.data())) {
        std::string key = e.mac + "_" + e.vlan + "_ip";
        services.redis(DB_ADDR, {"HSET", key, "ip", e.ip});
        services.redis(DB_ADDR, {"EXPIRE", key, EXPIRY_SECONDS});
    }
    return 0;
}

int lookup_client_hostname(report_services &services, const char *mac, char *out, int size,
                           uint16_t vlan)
{
    if (out == nullptr || size <= 0)
        return 1;
    // Set before the MAC is checked, so `out` is an empty text on that failure too.
    out[0] = '\0';
    if (mac == nullptr)
        return 1;
    copy_cut(hget(services, DB_ADDR, key_for(mac, vlan, "dhcp"), "hostname"), out, size);
    return out[0] == '\0' ? 1 : 0;
}

int lookup_client_ip(report_services &services, const char *mac, char *out, int size, uint16_t vlan)
{
    if (out != nullptr && size > 0)
        out[0] = '\0';
    if (mac == nullptr)
        return -1;
    std::string neighbour =
        hget(services, DB_ADDR, key_for(mac, vlan, "ip"), "ip").substr(0, IP_MAX);
    std::string dhcp = hget(services, DB_ADDR, key_for(mac, vlan, "dhcp"), "ip").substr(0, IP_MAX);

    std::string address;
    int result;
    if (neighbour.empty() && dhcp.empty())
        return -1;
    if (dhcp.empty()) {
        address = neighbour;
        result = 0;
    } else if (neighbour.empty()) {
        address = dhcp;
        result = 1;
    } else {
        address = neighbour;
        result = neighbour == dhcp ? 1 : 0;
    }

    services.redis(DB_ADDR_HISTORY, {"ZADD", mac, "0", address});
    services.redis(DB_ADDR_HISTORY, {"EXPIRE", mac, EXPIRY_SECONDS});
    std::string list;
    for (const auto &m : services.redis(DB_ADDR_HISTORY, {"ZRANGE", mac, "0", "-1"}).members) {
        if (!list.empty())
            list += ',';
        list += m;
    }
    if (out != nullptr && size > 0)
        copy_cut(list, out, size);
    return result;
}
