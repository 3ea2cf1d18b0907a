/*
 * Gives a handler C functions over one buffer that starts as the request body and is sent as the
 * reply; a size over the limit or a failed growth returns -1.
 */
#include "yservice.h"

#include "ys_io.h"
#include "ys_wire.h"

#include <new>

extern "C" {

const char *ys_io_read(ys_io *io, size_t offset)
{
    if (io == nullptr || offset > io->data.size())
        return nullptr;
    return io->data.c_str() + offset;
}

int ys_io_realloc(ys_io *io, size_t size)
{
    if (io == nullptr || size > ys::max_body)
        return -1;
    try {
        io->data.resize(size, '\0');
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

int ys_io_write(ys_io *io, const void *data, size_t len)
{
    if (io == nullptr || (data == nullptr && len > 0) || io->data.size() + len > ys::max_body)
        return -1;
    try {
        io->data.append(static_cast<const char *>(data), len);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

int ys_reply(ys_io *io)
{
    if (io == nullptr || io->replied)
        return -1;
    // Set before sending, so a reply that broke off halfway is not followed by a second one.
    io->replied = true;
    return ys::send_all(io->fd, ys::encode_reply(io->data)) ? 0 : -1;
}

void ys_io_free(ys_io *io) { delete io; }

}  // extern "C"
