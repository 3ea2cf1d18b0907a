// imgtool: builds and decodes the node's firmware images.
//
// An image is a 64-byte header followed by the payload:
//   offset  0  8 bytes  magic "HIVOIMG" and a zero byte
//   offset  8  u32      header format, 1
//   offset 12  u32      payload size in bytes
//   offset 16  32 bytes firmware version text, zero-terminated ("1.2.3.004")
//   offset 48  16 bytes model text, zero-terminated
// All numbers little-endian.
//
//   imgtool -e -v VERSION [-m MODEL] -i PAYLOAD -o IMAGE   build an image
//   imgtool -d -i IMAGE -o OUTPUT                          print the header, write the payload
//
// Decoding prints "magic = ", "format = ", "version = ", "model = " and "size = " lines. Paths
// are node paths; the output "/dev/null" is the device itself on every node.
#include "files.h"
#include "journal.h"
#include "little_endian.h"
#include "noderoot.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr char MAGIC[8] = {'H', 'I', 'V', 'O', 'I', 'M', 'G', '\0'};
constexpr uint32_t FORMAT = 1;
constexpr size_t HEADER_SIZE = 64, VERSION_SIZE = 32, MODEL_SIZE = 16;

struct __attribute__((packed)) image_header {
    char magic[8];
    le_u32 format;  // the image crosses between nodes of any processor
    le_u32 size;
    char version[VERSION_SIZE];
    char model[MODEL_SIZE];
};
static_assert(sizeof(image_header) == HEADER_SIZE);
static_assert(offsetof(image_header, format) == 8 && offsetof(image_header, size) == 12);
static_assert(offsetof(image_header, version) == 16 && offsetof(image_header, model) == 48);

int usage()
{
    std::fprintf(stderr,
                 "usage: imgtool -e -v VERSION [-m MODEL] -i PAYLOAD -o IMAGE\n"
                 "       imgtool -d -i IMAGE -o OUTPUT\n");
    return 2;
}

std::string resolve(const std::string &path)
{
    return path == "/dev/null" ? path : node_path(std::string_view(path));
}

bool read_node_file(const std::string &path, std::string &data) { return read_file(resolve(path), data); }

bool write_file(const std::string &path, const char *data, size_t size)
{
    std::ofstream out(resolve(path), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(data, static_cast<std::streamsize>(size));
    return static_cast<bool>(out.flush());
}

template <size_t N>
std::string field_text(const char (&field)[N])
{
    const void *zero = std::memchr(field, 0, N);
    return std::string(field, zero ? static_cast<const char *>(zero) - field : N);
}

int encode(const std::string &version, const std::string &model, const std::string &in,
           const std::string &out)
{
    if (version.empty() || version.size() >= VERSION_SIZE || model.size() >= MODEL_SIZE) {
        std::fprintf(stderr, "imgtool: version (1 to %zu characters) or model too long\n",
                     VERSION_SIZE - 1);
        return 1;
    }
    std::string payload;
    if (!read_node_file(in, payload)) {
        std::fprintf(stderr, "imgtool: cannot read %s\n", in.c_str());
        return 1;
    }
    image_header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, MAGIC, sizeof MAGIC);
    h.format = FORMAT;
    h.size = static_cast<uint32_t>(payload.size());
    std::memcpy(h.version, version.data(), version.size());
    std::memcpy(h.model, model.data(), model.size());
    std::string image(reinterpret_cast<const char *>(&h), sizeof h);
    image += payload;
    if (!write_file(out, image.data(), image.size())) {
        std::fprintf(stderr, "imgtool: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

int decode(const std::string &in, const std::string &out)
{
    std::string image;
    if (!read_node_file(in, image)) {
        std::fprintf(stderr, "imgtool: cannot read %s\n", in.c_str());
        return 1;
    }
    image_header h;
    if (image.size() < sizeof h) {
        std::fprintf(stderr, "imgtool: %s is not an image\n", in.c_str());
        return 1;
    }
    std::memcpy(&h, image.data(), sizeof h);
    if (std::memcmp(h.magic, MAGIC, sizeof MAGIC) != 0 || h.format != FORMAT) {
        std::fprintf(stderr, "imgtool: %s is not an image\n", in.c_str());
        return 1;
    }
    if (image.size() - sizeof h != h.size) {
        std::fprintf(stderr, "imgtool: %s: payload of %zu bytes, header says %u\n", in.c_str(),
                     image.size() - sizeof h, h.size.get());
        return 1;
    }
    std::printf("magic = %s\nformat = %u\nversion = %s\nmodel = %s\nsize = %u\n", h.magic,
                h.format.get(), field_text(h.version).c_str(), field_text(h.model).c_str(), h.size.get());
    std::fflush(stdout);
    if (!write_file(out, image.data() + sizeof h, h.size.get())) {
        std::fprintf(stderr, "imgtool: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    char mode = 0;
    std::string version, model, in, out;
    int opt;
    while ((opt = getopt(argc, argv, "edv:m:i:o:")) != -1) {
        switch (opt) {
        case 'e':
        case 'd':
            if (mode != 0 && mode != opt)
                return usage();
            mode = static_cast<char>(opt);
            break;
        case 'v': version = optarg; break;
        case 'm': model = optarg; break;
        case 'i': in = optarg; break;
        case 'o': out = optarg; break;
        default: return usage();
        }
    }
    if (optind != argc || in.empty() || out.empty())
        return usage();
    if (mode == 'e')
        return encode(version, model, in, out);
    if (mode == 'd')
        return decode(in, out);
    return usage();
}
