// One call into the library: it holds the state transaction, answers an injected fault,
// logs the cause of a failure once and journals the call with its arguments and result.
#pragma once

#include "state.h"

#include <string>
#include <vector>

namespace ycloud {

// Error codes of the library.
enum : int {
    err_invalid = 1000001,       // a missing or malformed argument
    err_state = 1000002,         // a state file cannot be read or written
    err_random = 1000003,        // no random numbers for an id or token
    err_too_small = 1010001,     // the value does not fit the caller's buffer
    err_not_stored = 1010002,    // the setting is not stored
    err_device_not_found = 1020001,
    err_name_in_use = 1020002,
    err_not_bound = 1020003,
    err_already_bound = 1020004,
    err_not_authorized = 1020005,
    err_bad_credentials = 1020006,
    err_no_organization = 1020007,
    err_not_member = 1020008,
    err_not_signed_in = 1020009,
    err_push_device = 1030001,   // the device is not registered with the service
    err_push_missing = 1030002,  // a required field is empty
    err_push_value = 1030003,    // a field holds a value outside its set
    err_push_no_receiver = 1030004,
    err_push_paging = 1030005,
    err_push_file = 1030006,
    err_push_file_size = 1030007,
    err_push_disabled = 1030008,
    err_push_json = 1030009,
    err_push_none_reached = 1030010,
    err_no_geoinfo = 1040001,
    err_no_host = 1040002,
    err_no_address = 1040003,
};

// Journal forms of arguments: a text ("(null)" for none), a secret, a number.
std::string arg(const char *text);
std::string secret(const char *text);
std::string num(long long value);

class Call {
public:
    enum Kind { stateful, stateless };

    Call(const char *name, std::vector<std::string> args, Kind kind = stateful);
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // True when the call must end at once: its state cannot be read or a fault is injected;
    // result() is the code to return then.
    bool stopped() const { return stopped_; }
    int result() const { return result_; }

    State &state() { return state_; }
    json_object *settings() { return state_.settings(); }
    json_object *cloud() { return state_.cloud(); }

    // An extra member of the journal line.
    void note(const char *key, const std::string &value);
    // Logs why the call fails and ends it with `code`.
    int fail(int code, const std::string &cause);
    // Writes the state back, journals the call and gives its result.
    int end(int code);

private:
    std::string name_;
    std::vector<std::string> argv_;
    std::vector<std::pair<std::string, std::string>> notes_;
    State state_;
    bool opened_ = false, stopped_ = false, ended_ = false, logged_ = false;
    int result_ = 0;
};

}  // namespace ycloud
