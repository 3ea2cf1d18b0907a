/*
 * Limits a list message's claimed entry count to the whole entries its bytes hold.
 */
#include "payloads.h"

size_t entries_within(long count, size_t head, size_t entry, size_t payload_len)
{
    if (count <= 0 || payload_len <= head)
        return 0;
    // With 100 bytes, a head of 34 and entries of 30, two fit.
    size_t fit = (payload_len - head) / entry;
    return static_cast<size_t>(count) < fit ? static_cast<size_t>(count) : fit;
}
