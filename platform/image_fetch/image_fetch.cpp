// /usr/sbin/image_fetch SERVER PORT IMAGE MD5: downloads the firmware image IMAGE from the image
// server into /var/IMAGE and checks it against the 32-character MD5. Exit status 0 only when the
// image is there and its MD5 matches; a partly fetched or mismatching image is removed.
//
// On a simulated node the download is a copy from the folder named by IMAGE_FETCH_SOURCE (on a
// simulated mesh: the central node's image folder). A test settles the outcome instead by
// writing an exit status into the node file /etc/image_fetch.status.
#include "child_process.h"
#include "journal.h"
#include "noderoot.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr const char STATUS_FILE[] = "/etc/image_fetch.status";

bool plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool read_status_file(int &status)
{
    std::ifstream in(node_path(std::string_view(STATUS_FILE)));
    if (!in)
        return false;
    status = 1;
    in >> status;
    return true;
}

bool copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return static_cast<bool>(out.flush());
}

// The MD5 of a file as md5sum prints it (lower-case hex), empty on failure.
std::string md5_of(const std::string &path)
{
    int status = -1;
    std::string out = command_output({"md5sum", "--", path}, 128, &status);
    if (status != 0 || out.size() < 32)
        return {};
    return out.substr(0, 32);
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: image_fetch SERVER PORT IMAGE MD5\n");
        return 2;
    }
    int status = 0;
    if (read_status_file(status))
        return status;

    std::string image = argv[3], md5 = argv[4];
    if (!plain_name(image) || md5.size() != 32) {
        std::fprintf(stderr, "image_fetch: bad image name or MD5\n");
        return 2;
    }
    const char *source = std::getenv("IMAGE_FETCH_SOURCE");
    if (source == nullptr || *source == '\0') {
        std::fprintf(stderr, "image_fetch: no image source (IMAGE_FETCH_SOURCE)\n");
        return 1;
    }
    std::string target = node_path("/var/" + image);
    std::string partial = target + ".part";
    if (!copy_file(std::string(source) + "/" + image, partial)) {
        std::fprintf(stderr, "image_fetch: cannot fetch %s from %s\n", image.c_str(), argv[1]);
        unlink(partial.c_str());
        return 1;
    }
    if (md5_of(partial) != lower(md5)) {
        std::fprintf(stderr, "image_fetch: MD5 mismatch for %s\n", image.c_str());
        unlink(partial.c_str());
        return 1;
    }
    if (rename(partial.c_str(), target.c_str()) < 0) {
        unlink(partial.c_str());
        return 1;
    }
    return 0;
}
