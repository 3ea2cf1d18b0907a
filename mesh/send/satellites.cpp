#include "satellites.h"

#include "hivo_log.h"
#include "send_options.h"

#include <cstring>
#include <string_view>
#include <vector>

static constexpr const char log_module[] = "hivo_send";

namespace {

// A fixed command line: the node's satellites in status 3, one backhaul MAC a line.
constexpr const char satellites_command[] =
    "rowctl select satellites -c mac_bh -w status=3 | sed -n 's/^mac_bh = \\(.*\\)$/\\1/p'";
// The first capture holds 28 addresses; a longer list is read again with twice the room, up
// to a bound far beyond any mesh.
constexpr unsigned first_capture = 512;
constexpr unsigned last_capture = 1u << 20;

// The whole list, unless it outgrows the last capture (then the text is that capture).
std::string capture_satellites(command_runner &run, bool &full)
{
    for (unsigned size = first_capture;; size *= 2) {
        std::vector<char> out(size, '\0');
        run.run_line(satellites_command, out.data(), size);
        size_t length = std::strlen(out.data());
        full = length >= size - 1;
        if (!full || size >= last_capture)
            return std::string(out.data(), length);
    }
}

}  // namespace

void append_satellites(command_runner &run, std::vector<std::string> &destinations)
{
    bool full = false;
    std::string captured = capture_satellites(run, full);
    std::string_view text(captured);
    if (full) {
        // The capture may have cut the last address: a piece shorter than a MAC text is no
        // address, and satellites after it were not read at all.
        size_t last = text.rfind('\n');
        std::string_view tail = text.substr(last == std::string_view::npos ? 0 : last + 1);
        if (tail.size() < MAC_TEXT_LENGTH)
            text.remove_suffix(tail.size());
        LOG_E("Satellite list fills the %u-byte capture and may be cut\n", last_capture);
    }
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view piece = text.substr(0, end);
        if (!piece.empty())
            destinations.emplace_back(piece.substr(0, MAC_TEXT_LENGTH));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}
