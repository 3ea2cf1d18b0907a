// pushctl: push notification receivers and notifications through the cloud library, one
// command per run, printed as plain text or, with "-u json", as JSON.
#pragma once

#include "ycloud.h"
#include "text_field.h"

#include <cstddef>
#include <cstdlib>

namespace pushctl {

const int ret_bad_value = -995;   // an option value the tool refuses
const int ret_no_memory = -967;   // a record or JSON object could not be made

// Help texts; `command` null (or unknown) for the general one.
void print_help(const char *program, const char *command);

// The option words after the command word, with the command word where getopt expects a
// program name.
struct Options {
    int argc;
    char **argv;
    const char *program;  // pushctl's own name, for the help texts
};

int add(const Options &o);
int modify(const Options &o);
int remove(const Options &o);
int list(const Options &o);
int send(const Options &o);

// "-u json" and nothing else selects JSON.
bool is_json(const char *format);

// A zero-filled record on the heap, released whichever way the command ends.
template <typename T>
struct Record {
    T *ptr = static_cast<T *>(std::calloc(1, sizeof(T)));
    Record() = default;
    ~Record() { std::free(ptr); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    T *operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
};

}  // namespace pushctl
