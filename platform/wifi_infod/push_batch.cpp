#include "push_batch.h"

#include <algorithm>
#include <cctype>

std::string push_key(const std::string &mac)
{
    std::string key = mac;
    for (char &c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

bool push_batch::ask(const std::string &sender, uint32_t version, double now)
{
    if (have_push_ && version == pushed_version_ && now - pushed_at_ < timing_.grace_s &&
        audience_.count(push_key(sender)) != 0)
        return false;
    if (!pending_)
        first_ask_ = now;
    pending_ = true;
    last_ask_ = now;
    return true;
}

bool push_batch::due(double now, bool idle) const
{
    if (!pending_)
        return false;
    if (now - first_ask_ >= timing_.max_hold_s)
        return true;
    return idle && now - last_ask_ >= timing_.quiet_s;
}

double push_batch::wait(double now) const
{
    if (!pending_)
        return -1;
    double quiet = last_ask_ + timing_.quiet_s - now;
    double hold = first_ask_ + timing_.max_hold_s - now;
    return std::max(0.0, std::min(quiet, hold));
}

void push_batch::pushed(const std::set<std::string> &audience, uint32_t version, double now)
{
    pending_ = false;
    have_push_ = true;
    pushed_version_ = version;
    pushed_at_ = now;
    audience_.clear();
    for (const auto &mac : audience)
        audience_.insert(push_key(mac));
}
