#include "connection_table.h"

#include <unistd.h>

namespace {

// Descriptor numbers beyond the slots that the map covers from the start: the relay's own
// descriptors sit below its connections' (the lowest free number is always taken).
constexpr size_t own_descriptors = 64;

}  // namespace

connection_table::connection_table(size_t slots)
    : slots_(slots), parts_(new uint8_t[slots * sizeof(hivo_frame)]), slot_of_fd_(slots + own_descriptors, -1)
{
    for (size_t i = 0; i < slots; ++i)
        slots_[i].part = parts_.get() + i * sizeof(hivo_frame);
    free_.reserve(slots);
    for (size_t i = slots; i > 0; --i)
        free_.push_back(static_cast<int>(i - 1));
}

connection_table::~connection_table()
{
    for (const connection &c : slots_)
        if (c.fd >= 0)
            ::close(c.fd);
}

connection *connection_table::find(int fd)
{
    if (fd < 0 || static_cast<size_t>(fd) >= slot_of_fd_.size() || slot_of_fd_[static_cast<size_t>(fd)] < 0)
        return nullptr;
    return &slots_[static_cast<size_t>(slot_of_fd_[static_cast<size_t>(fd)])];
}

connection *connection_table::add(int fd, int64_t now_ms)
{
    if (fd < 0 || free_.empty())
        return nullptr;
    // A descriptor number above the map (others' descriptors pushed ours up) widens it: once
    // for each new highest number, never for a frame.
    if (static_cast<size_t>(fd) >= slot_of_fd_.size())
        slot_of_fd_.resize(static_cast<size_t>(fd) + own_descriptors, -1);
    int slot = free_.back();
    free_.pop_back();
    connection &c = slots_[static_cast<size_t>(slot)];
    c.fd = fd;
    c.held = 0;
    c.active_ms = now_ms;
    slot_of_fd_[static_cast<size_t>(fd)] = slot;
    append(c);
    ++size_;
    return &c;
}

void connection_table::touch(connection &c, int64_t now_ms)
{
    c.active_ms = now_ms;
    if (newest_ == index_of(c))
        return;
    unlink(c);
    append(c);
}

connection *connection_table::oldest()
{
    return oldest_ < 0 ? nullptr : &slots_[static_cast<size_t>(oldest_)];
}

void connection_table::remove(connection &c)
{
    unlink(c);
    slot_of_fd_[static_cast<size_t>(c.fd)] = -1;
    c.fd = -1;
    c.held = 0;
    free_.push_back(index_of(c));
    --size_;
}

void connection_table::unlink(connection &c)
{
    if (c.older >= 0)
        slots_[static_cast<size_t>(c.older)].newer = c.newer;
    else
        oldest_ = c.newer;
    if (c.newer >= 0)
        slots_[static_cast<size_t>(c.newer)].older = c.older;
    else
        newest_ = c.older;
    c.older = c.newer = -1;
}

void connection_table::append(connection &c)
{
    int i = index_of(c);
    c.older = newest_;
    c.newer = -1;
    if (newest_ >= 0)
        slots_[static_cast<size_t>(newest_)].newer = i;
    else
        oldest_ = i;
    newest_ = i;
}
