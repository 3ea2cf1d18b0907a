// The client address cache in Redis: what the DHCP server has leased or reserved (database 2,
// "<mac>_<vlan>_dhcp"), which addresses answer on the VLAN bridges now (database 2,
// "<mac>_<vlan>_ip"), and every address looked up for a MAC (database 3, sorted set "<mac>").
// Every entry expires 30 seconds after its last write; MACs in keys are lower case. Commands
// and Redis go through the services handed in.
#pragma once

#include "report_services.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum { DHCP_LEASES = 0, DHCP_RESERVATIONS = 1 };

// Reads the lease (mode 0) or reservation (mode 1) file of VLAN `vlan` (decimal text) into the
// cache. 0, or -1 when the file cannot be opened or the VLAN text is not a VLAN number.
int scan_dhcp_file(report_services &services, int mode, const char *vlan);

// One block of a DHCP file: the reserved or leased address (at most 15 characters), the MAC
// (lower case, hexadecimal digits and ':', at most 23) and the host name (at most 63).
struct dhcp_record {
    std::string ip, mac, hostname;
};
// The blocks of a lease (mode 0) or reservation (mode 1) file that name a MAC, in file order.
std::vector<dhcp_record> parse_dhcp_text(int mode, std::string_view text);

// A reachable neighbour as the neighbour filter prints it ("mac;vlan;ip"): a MAC text, the
// VLAN number without leading zeros, an IPv4 address text.
struct neighbour_entry {
    std::string mac, vlan, ip;
};
// The lines of the filter's output that are such entries; others are left out.
std::vector<neighbour_entry> parse_neighbours(std::string_view output);

// Both files of every "br_v<N>" bridge. Always 0.
int scan_dhcp_all(report_services &services);

// The reachable IPv4 neighbours on "br_v<N>" bridges. Always 0.
int scan_neighbours(report_services &services);

// The DHCP host name of a client into `out`: 0 when found, 1 when none (`out` empty).
int lookup_client_hostname(report_services &services, const char *mac, char *out, int size,
                           uint16_t vlan);

// The addresses seen for a client in the last 30 seconds, joined by ',', into `out`.
// -1 when no address is known (`out` empty); 1 when the DHCP files give the address (alone, or
// agreeing with the neighbour table); 0 when only the neighbour table knows it or the two differ.
int lookup_client_ip(report_services &services, const char *mac, char *out, int size,
                     uint16_t vlan);
