// What the fuzz targets share: a check that stops the run as a finding, a quiet system log,
// and a reader that takes typed values from the input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>

// A property that must hold for every input; a broken one aborts, which libFuzzer reports as a
// crash and the corpus replay as a failed test.
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(fuzz_report_stream(), "%s:%d: check failed: %s\n", __FILE__, \
                         __LINE__, #cond);                                          \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

// Where a failed check is told: the standard error the target started with.
inline FILE *&fuzz_report_stream()
{
    static FILE *stream = stderr;
    return stream;
}

// For code under test that complains on standard error about every broken input (millions of
// lines in a fuzzing run): what it writes through the C library's stderr goes to /dev/null.
// Descriptor 2 stays as it is, so the sanitizers' and libFuzzer's reports still reach it, and
// failed checks go to the stream the target started with. (The C library's stderr can be set
// in glibc, where the targets run.)
inline void fuzz_quiet_stderr()
{
    static FILE *null = std::fopen("/dev/null", "w");
    if (null == nullptr) {
        std::fprintf(stderr, "cannot open /dev/null\n");
        std::abort();
    }
    fuzz_report_stream() = stderr;
    stderr = null;
}

// The parsers log their complaints; a fuzzer makes millions of them.
inline void fuzz_quiet_log() { setlogmask(LOG_MASK(LOG_EMERG)); }

// Takes values off the front of the input; once it runs dry it gives zeros and empty texts.
class fuzz_input {
public:
    fuzz_input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T take()
    {
        T value{};
        size_t n = size_ < sizeof value ? size_ : sizeof value;
        std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }

    // Up to `max` bytes as text, ended by a zero byte in the input (not included) or the end.
    std::string text(size_t max = 256)
    {
        size_t n = 0;
        while (n < size_ && n < max && data_[n] != 0)
            ++n;
        std::string s(reinterpret_cast<const char *>(data_), n);
        size_t skip = n < size_ ? n + 1 : n;
        data_ += skip;
        size_ -= skip;
        return s;
    }

    std::string_view rest()
    {
        std::string_view s(reinterpret_cast<const char *>(data_), size_);
        data_ += size_;
        size_ = 0;
        return s;
    }

    size_t left() const { return size_; }

private:
    const uint8_t *data_;
    size_t size_;
};
