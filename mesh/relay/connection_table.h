// The client connections that the relay keeps open: a table of slots fixed at start, in the
// order of their last activity, each with the part of a frame that has not fully arrived yet.
#pragma once

#include "frame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct connection {
    int fd = -1;
    uint16_t held = 0;       // bytes of a frame that has not fully arrived, in `part`
    int64_t active_ms = 0;   // monotonic time of the accept or of the last bytes received
    int older = -1, newer = -1;  // neighbours in the order of activity (slot numbers)
    uint8_t *part = nullptr;     // room for a frame, the slot's own
};

class connection_table {
public:
    // All the table's memory is taken here: `slots` connections at most.
    explicit connection_table(size_t slots);
    // Closes the descriptors still held (the owner normally closes each after a last read).
    ~connection_table();
    connection_table(const connection_table &) = delete;
    connection_table &operator=(const connection_table &) = delete;

    size_t size() const { return size_; }
    size_t slots() const { return slots_.size(); }

    // The connection of descriptor `fd`, or null.
    connection *find(int fd);
    // Takes a free slot for `fd`, the most recently active; null when every slot is taken.
    connection *add(int fd, int64_t now_ms);
    // `c` received bytes at `now_ms`: it becomes the most recently active.
    void touch(connection &c, int64_t now_ms);
    // The least recently active connection, or null.
    connection *oldest();
    // Gives the slot back; the descriptor is the caller's to close.
    void remove(connection &c);

private:
    int index_of(const connection &c) const { return static_cast<int>(&c - slots_.data()); }
    void unlink(connection &c);
    void append(connection &c);

    std::vector<connection> slots_;
    // The slots' frame rooms, apart from the slots: memory that no part of a frame has needed
    // yet is never touched.
    std::unique_ptr<uint8_t[]> parts_;
    std::vector<int> free_;       // free slot numbers
    std::vector<int> slot_of_fd_; // -1, or the slot of a descriptor
    int oldest_ = -1, newest_ = -1;
    size_t size_ = 0;
};
