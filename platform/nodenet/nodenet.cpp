// nodenet: the network tools of a simulated node, one program under the names ifconfig, ip,
// brctl and curl. A simulated node has no interfaces of its own on the host, so the tools
// answer from the node's network facts in /etc/sim/net (written by meshsim):
//
//   iface NAME ADDRESS NETMASK MAC     an interface with its IPv4 address
//   bridge NAME                        a bridge (brctl show)
//   neigh ADDRESS IFACE MAC            a reachable neighbour (ip neigh)
//
//   ifconfig [IFACE]        Busybox's form of the interface(s)
//   ip route get ADDRESS    the interface whose subnet holds ADDRESS
//   ip neigh [show]         the neighbours, all REACHABLE
//   ip addr [show]          the interfaces' addresses
//   brctl show              the bridges
//   curl ... URL            the central node's local web API: "PUT" of
//                           http://127.0.0.1:58080/hivo/api/v1/cap_fw downloads the node's current
//                           firmware image into /var/www/firmware/; any other address cannot be
//                           reached (exit 7, as curl's "Failed to connect").
//
// Every call is journaled.
#include "child_process.h"
#include "journal.h"
#include "noderoot.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char NET_FACTS[] = "/etc/sim/net";
constexpr const char FW_URL[] = "http://127.0.0.1:58080/hivo/api/v1/cap_fw";
constexpr const char FW_DIR[] = "/var/www/firmware/";

struct iface {
    std::string name, address, netmask, mac;
};
struct neighbour {
    std::string address, dev, mac;
};
struct net_facts {
    std::vector<iface> ifaces;
    std::vector<std::string> bridges;
    std::vector<neighbour> neighbours;
};

net_facts read_facts()
{
    net_facts f;
    std::ifstream in(node_path(std::string_view(NET_FACTS)));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "iface") {
            iface i;
            if (words >> i.name >> i.address >> i.netmask >> i.mac)
                f.ifaces.push_back(i);
        } else if (kind == "bridge") {
            std::string name;
            if (words >> name)
                f.bridges.push_back(name);
        } else if (kind == "neigh") {
            neighbour n;
            if (words >> n.address >> n.dev >> n.mac)
                f.neighbours.push_back(n);
        }
    }
    return f;
}

bool ipv4(const std::string &text, uint32_t &out)
{
    in_addr a;
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    out = ntohl(a.s_addr);
    return true;
}

std::string ipv4_text(uint32_t v)
{
    in_addr a{htonl(v)};
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

int prefix_length(uint32_t mask)
{
    int n = 0;
    while (mask & 0x80000000u) {
        ++n;
        mask <<= 1;
    }
    return n;
}

void print_ifconfig(const iface &i)
{
    uint32_t address = 0, mask = 0;
    ipv4(i.address, address);
    ipv4(i.netmask, mask);
    std::printf("%-10sLink encap:Ethernet  HWaddr %s\n", i.name.c_str(), i.mac.c_str());
    std::printf("          inet addr:%s  Bcast:%s  Mask:%s\n", i.address.c_str(),
                ipv4_text(address | ~mask).c_str(), i.netmask.c_str());
    std::printf("          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n\n");
}

int ifconfig(const net_facts &f, int argc, char *argv[])
{
    if (argc == 1) {
        for (const auto &i : f.ifaces)
            print_ifconfig(i);
        return 0;
    }
    for (const auto &i : f.ifaces) {
        if (i.name == argv[1]) {
            print_ifconfig(i);
            return 0;
        }
    }
    std::fprintf(stderr, "ifconfig: %s: error fetching interface information: Device not found\n",
                 argv[1]);
    return 1;
}

int ip_route_get(const net_facts &f, const char *target)
{
    uint32_t address = 0;
    if (!ipv4(target, address)) {
        std::fprintf(stderr, "Error: any valid prefix is expected rather than \"%s\".\n", target);
        return 1;
    }
    for (const auto &i : f.ifaces) {
        uint32_t own = 0, mask = 0;
        if (ipv4(i.address, own) && ipv4(i.netmask, mask) && (own & mask) == (address & mask)) {
            std::printf("%s dev %s src %s uid 0 \n    cache \n", target, i.name.c_str(),
                        i.address.c_str());
            return 0;
        }
    }
    std::fprintf(stderr, "RTNETLINK answers: Network is unreachable\n");
    return 2;
}

bool is_show(int argc, char *argv[], int at)
{
    return argc == at || (argc == at + 1 && (std::strcmp(argv[at], "show") == 0 ||
                                             std::strcmp(argv[at], "list") == 0));
}

int ip(const net_facts &f, int argc, char *argv[])
{
    std::string object = argc > 1 ? argv[1] : "";
    if ((object == "route" || object == "r") && argc == 4 && std::strcmp(argv[2], "get") == 0)
        return ip_route_get(f, argv[3]);
    if ((object == "neigh" || object == "neighbour" || object == "n") && is_show(argc, argv, 2)) {
        for (const auto &n : f.neighbours)
            std::printf("%s dev %s lladdr %s REACHABLE\n", n.address.c_str(), n.dev.c_str(),
                        n.mac.c_str());
        return 0;
    }
    if ((object == "addr" || object == "address" || object == "a") && is_show(argc, argv, 2)) {
        int index = 1;
        for (const auto &i : f.ifaces) {
            uint32_t mask = 0;
            ipv4(i.netmask, mask);
            std::printf("%d: %s: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 state UP\n"
                        "    link/ether %s brd ff:ff:ff:ff:ff:ff\n    inet %s/%d scope global %s\n",
                        ++index, i.name.c_str(), i.mac.c_str(), i.address.c_str(),
                        prefix_length(mask), i.name.c_str());
        }
        return 0;
    }
    std::fprintf(stderr, "ip: this simulated node knows only \"ip route get ADDRESS\", "
                         "\"ip neigh\" and \"ip addr\"\n");
    return 1;
}

int brctl(const net_facts &f, int argc, char *argv[])
{
    if (argc != 2 || std::strcmp(argv[1], "show") != 0) {
        std::fprintf(stderr, "brctl: this simulated node knows only \"brctl show\"\n");
        return 1;
    }
    std::printf("bridge name\tbridge id\t\tSTP enabled\tinterfaces\n");
    for (const auto &b : f.bridges) {
        std::string id = "8000.";
        for (const auto &i : f.ifaces)
            if (i.name == b)
                for (char c : i.mac)
                    if (c != ':')
                        id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::printf("%s\t\t%s\tno\t\teth0\n", b.c_str(), id.c_str());
    }
    return 0;
}

// The output of a program of the node's PATH (one trailing line end removed), empty when it
// fails.
std::string output_of(const std::vector<std::string> &argv)
{
    int status = -1;
    std::string text = command_output(argv, 256, &status);
    if (status != 0)
        return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The web API's firmware download: the node's current image, built as the release server
// would have it, with its MD5 file.
int download_current_image()
{
    std::string version = output_of({"boardinfo", "VERSION"});
    std::string model = output_of({"boardinfo", "MN"});
    if (version.empty()) {
        std::fprintf(stderr, "curl: (22) The requested URL returned error: 500\n");
        return 22;
    }
    std::string dir = FW_DIR;
    {
        std::ofstream payload(node_path(dir + "payload.bin"), std::ios::trunc);
        payload << "simulated firmware " << version << "\n";
    }
    std::vector<std::string> build = {"imgtool", "-e", "-v", version, "-i", dir + "payload.bin",
                                      "-o", dir + "current_fw.img"};
    if (!model.empty()) {
        build.insert(build.begin() + 4, "-m");
        build.insert(build.begin() + 5, model);
    }
    std::string md5 = run_argv(build) == 0 ? output_of({"md5sum", node_path(dir + "current_fw.img")}) : "";
    if (md5.size() < 32) {
        std::fprintf(stderr, "curl: (22) The requested URL returned error: 500\n");
        return 22;
    }
    std::ofstream(node_path(dir + "current_fw.img.md5"), std::ios::trunc)
        << md5.substr(0, 32) << "  current_fw.img\n";
    return 0;
}

int curl(int argc, char *argv[])
{
    std::string method = "GET", url;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-X" || a == "--request") {
            if (i + 1 < argc)
                method = argv[++i];
        } else if (a == "-o" || a == "--output" || a == "--max-time" || a == "-m" || a == "-d" ||
                   a == "-H") {
            ++i;
        } else if (!a.empty() && a[0] != '-') {
            url = a;
        }
    }
    if (url == FW_URL && method == "PUT")
        return download_current_image();
    std::string host = url.empty() ? "localhost" : url;
    std::fprintf(stderr, "curl: (7) Failed to connect to %s: Connection refused\n", host.c_str());
    return 7;
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    const char *slash = std::strrchr(argv[0], '/');
    std::string name = slash ? slash + 1 : argv[0];
    if (name == "curl")
        return curl(argc, argv);
    net_facts facts = read_facts();
    if (name == "ifconfig")
        return ifconfig(facts, argc, argv);
    if (name == "ip")
        return ip(facts, argc, argv);
    if (name == "brctl")
        return brctl(facts, argc, argv);
    std::fprintf(stderr, "nodenet: run me as ifconfig, ip, brctl or curl\n");
    return 2;
}
