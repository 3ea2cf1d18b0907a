/*
 * Runs the life of one library call: a stateful Call opens the state, looks for an injected fault
 * and may come up stopped, and its end commits the state and writes the journal line. Callers test
 * stopped() first and return through end() or through fail(), which itself goes through end(). The
 * destructor ends a call that nobody has ended, with the result held so far.
 */
#include "call.h"

#include "journal.h"

#include <syslog.h>

namespace ycloud {

std::string arg(const char *text) { return text == nullptr ? "(null)" : text; }
std::string secret(const char *text) { return text == nullptr ? "(null)" : "***"; }
std::string num(long long value) { return std::to_string(value); }

namespace {

// The code injected for `name` in the simulated cloud's "faults" member, 0 for none. A fault
// is a number (every call fails) or {"code": N, "times": K} (the next K calls fail).
int injected_fault(State &state, const char *name)
{
    json_object *faults = member(state.cloud(), "faults");
    json_object *fault = member(faults, name);
    if (fault == nullptr)
        return 0;
    if (json_object_is_type(fault, json_type_int))
        return json_object_get_int(fault);
    json_object *code = member(fault, "code");
    if (code == nullptr)
        return 0;
    int value = json_object_get_int(code);
    json_object *times = member(fault, "times");
    if (times != nullptr) {
        // With times 2, the first call stores 1 and fails, the second reaches 0, drops the whole
        // entry and still fails, and the third finds no fault. A stored 0 gives -1 here and
        // injects nothing.
        int64_t left = json_object_get_int64(times) - 1;
        if (left < 0)
            return 0;
        if (left == 0)
            remove_member(faults, name);
        else
            json_object_set_int64(times, left);
        state.cloud_changed();
    }
    return value;
}

}  // namespace

Call::Call(const char *name, std::vector<std::string> args, Kind kind) : name_(name)
{
    argv_.reserve(args.size() + 2);
    argv_.push_back("libycloud");
    argv_.push_back(name);
    for (auto &a : args)
        argv_.push_back(std::move(a));
    if (kind == stateless)
        return;
    std::string error;
    if (!state_.open(error)) {
        stopped_ = true;
        result_ = err_state;
        syslog(LOG_ERR, "libycloud: %s failed: %s", name_.c_str(), error.c_str());
        logged_ = true;
        return;
    }
    opened_ = true;
    int fault = injected_fault(state_, name);
    if (fault != 0) {
        stopped_ = true;
        result_ = fault;
        note("fault", "injected");
    }
}

Call::~Call()
{
    if (!ended_)
        end(result_);
}

void Call::note(const char *key, const std::string &value) { notes_.emplace_back(key, value); }

int Call::fail(int code, const std::string &cause)
{
    if (!logged_)
        syslog(LOG_ERR, "libycloud: %s failed with %d: %s", name_.c_str(), code, cause.c_str());
    logged_ = true;
    return end(code);
}

int Call::end(int code)
{
    if (ended_)
        return result_;
    ended_ = true;
    result_ = code;
    std::string error;
    // The commit also runs for failing calls, so the lowered count of a fault is written back too.
    // When the commit fails, err_state replaces the caller's code and is what the journal shows.
    if (opened_ && !state_.commit(error)) {
        syslog(LOG_ERR, "libycloud: %s failed: %s", name_.c_str(), error.c_str());
        result_ = err_state;
    }
    journal_fields extra = notes_;
    extra.emplace_back("ret", std::to_string(result_));
    journal_call(argv_, extra);
    return result_;
}

}  // namespace ycloud
