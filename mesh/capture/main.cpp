// hivo_capture: writes every frame that the programs of this node hand to the relay as a pcapng
// capture (the link type and header of the mesh dissector), passing each frame on unchanged.
#include "frame.h"
#include "hivo_version.h"
#include "noderoot.h"
#include "pcapng.h"
#include "relay_tap.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The handler writes this flag and the loop in main reads it between calls of serve_one. The
// handler does nothing else, so the tap is taken down in normal code and not inside a signal
// handler.
volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

void install_signals()
{
    // sa_flags stays 0, so SA_RESTART is not set. A signal that arrives during the tap's poll ends
    // it with EINTR, which serve_one reports as success, and the main loop can test stop_requested
    // without waiting out the 250 ms.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed reader ends the capture through the write error
}

const char usage[] =
    "usage: hivo_capture [-w FILE] [-i NAME] [-s MAC] [-c COUNT]\n"
    "Writes every frame that a program of this node hands to hivo_relay as pcapng (link type\n"
    "USER0, read with tools/wireshark/hivo.lua) and passes it on to the relay unchanged.\n"
    "  -w FILE   the capture file, - for standard output (default)\n"
    "  -i NAME   the name of the capture's interface (default: relay)\n"
    "  -s MAC    the node's own mesh MAC, written as each frame's sender (default: 00:...:00)\n"
    "  -c COUNT  end after COUNT frames (default: run until SIGINT or SIGTERM)\n"
    "  --version the firmware version\n"
    "Live on a workstation: ssh NODE hivo_capture | wireshark -X lua_script:hivo.lua -k -i -\n";

struct options {
    std::string file = "-", name = "relay";
    uint8_t own_mac[6] = {0, 0, 0, 0, 0, 0};
    long count = 0;
};

// Returns false for a bad value, an unknown option or a leftover operand, and main then prints the
// usage and exits with 2. A -h beside other arguments also ends here, because main answers it only
// when it stands alone.
bool parse_options(int argc, char **argv, options &o)
{
    int c;
    while ((c = getopt(argc, argv, "w:i:s:c:h")) != -1) {
        switch (c) {
        case 'w': o.file = optarg; break;
        case 'i': o.name = optarg; break;
        case 's': {
            std::string mac = optarg;
            unsigned b[6];
            char end;
            // The trailing %c catches text after the sixth byte: "02:00:00:00:00:0a" converts 6
            // items, the same with an "x" behind it converts 7 and is refused. One digit per byte
            // is enough, so "2:0:0:0:0:a" passes too.
            if (std::sscanf(mac.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                            &b[5], &end) != 6) {
                std::fprintf(stderr, "hivo_capture: not a MAC address: %s\n", optarg);
                return false;
            }
            for (int i = 0; i < 6; ++i)
                o.own_mac[i] = static_cast<uint8_t>(b[i]);
            break;
        }
        case 'c': {
            char *end = nullptr;
            o.count = std::strtol(optarg, &end, 10);
            // Refuses an empty argument, trailing text such as "12x", and values below 1. A typed
            // 0 must not get through, since a count of 0 means no limit in main.
            if (*optarg == '\0' || *end != '\0' || o.count < 1) {
                std::fprintf(stderr, "hivo_capture: not a frame count: %s\n", optarg);
                return false;
            }
            break;
        }
        default: return false;
        }
    }
    return optind == argc;
}

double now()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

// The capture record of what a program handed over: the frame's meaningful data bytes, or, for
// something that is no whole frame, all that came, with a comment saying so.
void record(pcapng_writer &out, const options &o, const uint8_t *bytes, size_t n, bool passed)
{
    capture_header head{};
    std::memcpy(head.sender, o.own_mac, 6);
    // The flags come out as 0x100 for a frame the relay took and 0x102 for one it did not.
    head.flags = CAPTURE_LOCAL | (passed ? FATE_DELIVERED : FATE_UNREACHABLE);
    std::string comment = passed ? "" : "the relay did not take it";
    const uint8_t *data = bytes;
    size_t len = n;
    // Size alone decides whether this is a whole frame. The bytes are copied into a hivo_frame
    // before len is read, so the buffer needs no particular alignment.
    if (n == sizeof(hivo_frame)) {
        hivo_frame f;
        std::memcpy(&f, bytes, sizeof f);
        data = bytes + offsetof(hivo_frame, data);
        // len comes from the program and may exceed the array, so it is capped before it sizes the
        // record. With a len of 2000 the record holds 1488 bytes and the comment names the 2000.
        len = f.len <= HIVO_DATA_SIZE ? f.len : HIVO_DATA_SIZE;
        if (f.len > HIVO_DATA_SIZE)
            comment += (comment.empty() ? "" : "; ") + std::string("len ") + std::to_string(f.len) +
                       " is beyond the frame's 1488 data bytes";
    } else {
        comment += (comment.empty() ? "" : "; ") + std::to_string(n) +
                   " bytes instead of a 1496-byte frame (all of them follow)";
    }
    // With fewer than six bytes the receiver stays all zero, as head{} left it.
    if (len >= 6)
        std::memcpy(head.receiver, data, 6);
    // The result is not checked here: a failed write clears the writer's ok(), which ends the loop
    // in main.
    out.frame(o.name, now(), head, data, len, comment);
}

}  // namespace

int main(int argc, char **argv)
{
    options o;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts(HIVO_VERSION_TEXT);
        return 0;
    }
    if (!parse_options(argc, argv, o)) {
        std::fputs(usage, stderr);
        return 2;
    }
    install_signals();
    std::FILE *file = o.file == "-" ? stdout : std::fopen(o.file.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "hivo_capture: cannot write %s: %s\n", o.file.c_str(), std::strerror(errno));
        return 1;
    }
    int status = 0;
    {
        relay_tap tap(node_path(HIVO_MSG_SERVER_PATH));
        std::string error;
        if (!tap.open(error)) {
            std::fprintf(stderr, "hivo_capture: %s\n", error.c_str());
            status = 1;
        } else {
            pcapng_writer out(file);
            std::fprintf(stderr, "hivo_capture: capturing the frames handed to %s\n",
                         node_path(HIVO_MSG_SERVER_PATH).c_str());
            long frames = 0;
            auto seen = [&](const uint8_t *bytes, size_t n, bool passed) {
                record(out, o, bytes, n, passed);
                ++frames;
            };
            while (!stop_requested && out.ok() && (o.count == 0 || frames < o.count)) {
                if (!tap.serve_one(250, seen, error)) {
                    std::fprintf(stderr, "hivo_capture: %s\n", error.c_str());
                    status = 1;
                    break;
                }
            }
            if (!out.ok() && !stop_requested && errno != EPIPE) {
                std::fprintf(stderr, "hivo_capture: cannot write %s: %s\n", o.file.c_str(), std::strerror(errno));
                status = 1;
            }
        }
    }
    if (file != stdout && std::fclose(file) != 0 && status == 0) {
        std::fprintf(stderr, "hivo_capture: cannot write %s\n", o.file.c_str());
        status = 1;
    }
    return status;
}
