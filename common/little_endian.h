// A little-endian integer field of a packed record that crosses between nodes: its bytes are
// little-endian on any host, and it reads and writes as the host's integer. It has the size of
// the integer and no alignment, so a record's size and offsets stay what its layout says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

template <typename T>
class __attribute__((packed)) little_endian {
    static_assert(std::is_integral_v<T>, "an integer field");
    using bits = std::make_unsigned_t<T>;

public:
    little_endian() = default;
    explicit little_endian(T value) { set(value); }

    little_endian &operator=(T value)
    {
        set(value);
        return *this;
    }
    operator T() const { return get(); }
    little_endian &operator|=(T bits_to_set) { return *this = static_cast<T>(get() | bits_to_set); }
    little_endian &operator&=(T bits_to_keep) { return *this = static_cast<T>(get() & bits_to_keep); }
    little_endian &operator+=(T n) { return *this = static_cast<T>(get() + n); }
    little_endian &operator-=(T n) { return *this = static_cast<T>(get() - n); }

    T get() const
    {
        bits value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            value = static_cast<bits>(value | static_cast<bits>(static_cast<bits>(bytes_[i]) << (8 * i)));
        return static_cast<T>(value);
    }
    void set(T value)
    {
        bits v = static_cast<bits>(value);
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes_[i] = static_cast<uint8_t>(v >> (8 * i));
    }

private:
    uint8_t bytes_[sizeof(T)];
};

using le_u16 = little_endian<uint16_t>;
using le_s16 = little_endian<int16_t>;
using le_u32 = little_endian<uint32_t>;
using le_s32 = little_endian<int32_t>;
using le_u64 = little_endian<uint64_t>;

static_assert(sizeof(le_u16) == 2 && alignof(le_u16) == 1);
static_assert(sizeof(le_u32) == 4 && alignof(le_u32) == 1);
static_assert(sizeof(le_u64) == 8 && alignof(le_u64) == 1);
static_assert(std::is_trivially_copyable_v<le_u32> && std::is_standard_layout_v<le_u32>);

// Reads and writes a little-endian integer at any offset of a byte buffer.
template <typename T>
T load_le(const void *at)
{
    little_endian<T> field;
    __builtin_memcpy(&field, at, sizeof field);
    return field.get();
}

template <typename T>
void store_le(void *at, T value)
{
    little_endian<T> field(value);
    __builtin_memcpy(at, &field, sizeof field);
}
