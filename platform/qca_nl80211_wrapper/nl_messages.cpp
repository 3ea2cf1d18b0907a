/*
 * Builds and parses the netlink messages for vendor commands, their acknowledgements and vendor
 * events. Encoders fill a library message buffer and return a copy of its bytes; decoders first
 * check the outer header, then the attributes, and copy the values out. An acknowledgement is tied
 * to its command by the sequence number alone, while events carry sequence 0. Apart from an
 * attribute policy that is set up once, the functions share no state.
 */
#include "nl_messages.h"

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstring>
#include <memory>

namespace nl80211_sim {

namespace {

// The nl80211 family number of the simulated driver.
constexpr int nl80211_family = 0x1c;

// Attributes of a command's vendor data.
enum { cmd_attr_generic = 1, cmd_attr_data = 2, cmd_attr_length = 3, cmd_attr_max = 3 };

using msg_ptr = std::unique_ptr<nl_msg, decltype(&nlmsg_free)>;

// The owner frees the message on every return path. The pointer is null when allocation fails,
// which each encoder tests before use.
msg_ptr new_msg() { return msg_ptr(nlmsg_alloc_size(65536), nlmsg_free); }

std::vector<uint8_t> bytes_of(nl_msg *msg)
{
    nlmsghdr *nlh = nlmsg_hdr(msg);
    auto *begin = reinterpret_cast<uint8_t *>(nlh);
    return std::vector<uint8_t>(begin, begin + nlh->nlmsg_len);
}

// The message header of `msg` when it is one complete netlink message; null otherwise.
nlmsghdr *header_of(const std::vector<uint8_t> &msg)
{
    // The lower bound makes the header fields readable at all; the upper one keeps the size valid
    // after the cast to int that nlmsg_ok needs.
    if (msg.size() < NLMSG_HDRLEN || msg.size() > INT32_MAX)
        return nullptr;
    auto *nlh = reinterpret_cast<nlmsghdr *>(const_cast<uint8_t *>(msg.data()));
    if (!nlmsg_ok(nlh, static_cast<int>(msg.size())) || nlh->nlmsg_len > msg.size())
        return nullptr;
    return nlh;
}

bool parse_vendor(nlmsghdr *nlh, nlattr **tb)
{
    // The initializer of policy_set fills the table on the first call, and the language runs it
    // once even if the driver and event threads arrive together. Entries left at zero put no
    // constraint on their attribute.
    static nla_policy policy[NL80211_ATTR_MAX + 1];
    static bool policy_set = [] {
        policy[NL80211_ATTR_IFNAME].type = NLA_STRING;
        policy[NL80211_ATTR_IFNAME].maxlen = 16;
        policy[NL80211_ATTR_VENDOR_SUBCMD].type = NLA_U32;
        policy[NL80211_ATTR_VENDOR_DATA].type = NLA_UNSPEC;
        return true;
    }();
    (void)policy_set;
    // On success tb holds pointers into the message itself, null for absent attributes, so they
    // are valid only while the message's bytes are.
    if (nlh->nlmsg_type != nl80211_family ||
        genlmsg_parse(nlh, 0, tb, NL80211_ATTR_MAX, policy) != 0)
        return false;
    auto *genl = static_cast<genlmsghdr *>(nlmsg_data(nlh));
    return genl->cmd == NL80211_CMD_VENDOR && tb[NL80211_ATTR_IFNAME] != nullptr &&
           tb[NL80211_ATTR_VENDOR_SUBCMD] != nullptr;
}

std::vector<uint8_t> payload_of(const nlattr *attr)
{
    // An absent attribute counts as empty data, so an event without vendor data still decodes.
    if (attr == nullptr)
        return {};
    auto *begin = static_cast<const uint8_t *>(nla_data(attr));
    return std::vector<uint8_t>(begin, begin + nla_len(attr));
}

}  // namespace

std::vector<uint8_t> encode_command(const command &c, uint32_t seq)
{
    msg_ptr msg = new_msg();
    // The 60000 limit leaves room in the 65536-byte buffer for headers and the other attributes,
    // and keeps the enclosing vendor data attribute within its 16-bit length field.
    if (!msg || c.data.size() > 60000 ||
        genlmsg_put(msg.get(), NL_AUTO_PORT, seq, nl80211_family, 0, NLM_F_REQUEST | NLM_F_ACK,
                    NL80211_CMD_VENDOR, 0) == nullptr ||
        nla_put_string(msg.get(), NL80211_ATTR_IFNAME, c.ifname.c_str()) != 0 ||
        nla_put_u32(msg.get(), NL80211_ATTR_VENDOR_SUBCMD, c.vendor_cmd) != 0)
        return {};
    nlattr *vendor = nla_nest_start(msg.get(), NL80211_ATTR_VENDOR_DATA);
    if (vendor == nullptr || nla_put_u32(msg.get(), cmd_attr_generic, c.generic_cmd) != 0 ||
        nla_put(msg.get(), cmd_attr_data, static_cast<int>(c.data.size()), c.data.data()) != 0 ||
        nla_put_u32(msg.get(), cmd_attr_length, static_cast<uint32_t>(c.data.size())) != 0)
        return {};
    // The nest's length is only known now, so this must follow the last inner attribute and
    // precede the copy.
    nla_nest_end(msg.get(), vendor);
    return bytes_of(msg.get());
}

bool decode_command(const std::vector<uint8_t> &msg, command &c, uint32_t &seq)
{
    nlmsghdr *nlh = header_of(msg);
    nlattr *tb[NL80211_ATTR_MAX + 1];
    if (nlh == nullptr || !parse_vendor(nlh, tb) || tb[NL80211_ATTR_VENDOR_DATA] == nullptr)
        return false;
    nlattr *inner[cmd_attr_max + 1];
    // No policy is passed for the inner attributes, so their presence and the 4-byte sizes are
    // checked by hand before nla_get_u32 reads them.
    if (nla_parse_nested(inner, cmd_attr_max, tb[NL80211_ATTR_VENDOR_DATA], nullptr) != 0 ||
        inner[cmd_attr_generic] == nullptr || inner[cmd_attr_data] == nullptr ||
        inner[cmd_attr_length] == nullptr || nla_len(inner[cmd_attr_generic]) != 4 ||
        nla_len(inner[cmd_attr_length]) != 4)
        return false;
    c.ifname = nla_get_string(tb[NL80211_ATTR_IFNAME]);
    c.vendor_cmd = nla_get_u32(tb[NL80211_ATTR_VENDOR_SUBCMD]);
    c.generic_cmd = nla_get_u32(inner[cmd_attr_generic]);
    c.data = payload_of(inner[cmd_attr_data]);
    seq = nlh->nlmsg_seq;
    // The declared length must equal the bytes received. On a mismatch the outputs are already
    // set, so the driver thread can still acknowledge the command's own sequence number with an
    // error.
    return nla_get_u32(inner[cmd_attr_length]) == c.data.size();
}

std::vector<uint8_t> encode_ack(uint32_t seq, int error)
{
    msg_ptr msg = new_msg();
    if (!msg ||
        nlmsg_put(msg.get(), NL_AUTO_PORT, seq, NLMSG_ERROR, sizeof(nlmsgerr), 0) == nullptr)
        return {};
    // The error is 0 for success or a negative errno value. The sequence number goes into both the
    // outer header, which decode_ack reads, and the echoed request header.
    auto *err = static_cast<nlmsgerr *>(nlmsg_data(nlmsg_hdr(msg.get())));
    std::memset(err, 0, sizeof *err);
    err->error = error;
    err->msg.nlmsg_seq = seq;
    return bytes_of(msg.get());
}

bool decode_ack(const std::vector<uint8_t> &msg, uint32_t &seq, int &error)
{
    nlmsghdr *nlh = header_of(msg);
    // The payload must hold a full nlmsgerr before its error field is read.
    if (nlh == nullptr || nlh->nlmsg_type != NLMSG_ERROR ||
        nlmsg_datalen(nlh) < static_cast<int>(sizeof(nlmsgerr)))
        return false;
    auto *err = static_cast<nlmsgerr *>(nlmsg_data(nlh));
    seq = nlh->nlmsg_seq;
    error = err->error;
    return true;
}

std::vector<uint8_t> encode_event(const vendor_event &e)
{
    msg_ptr msg = new_msg();
    // Sequence 0 and no flags mark a message that answers no request and wants no acknowledgement.
    // Unlike in a command, the data goes straight into the vendor data attribute, without nested
    // attributes.
    if (!msg || e.data.size() > 60000 ||
        genlmsg_put(msg.get(), NL_AUTO_PORT, 0, nl80211_family, 0, 0, NL80211_CMD_VENDOR, 0) ==
            nullptr ||
        nla_put_string(msg.get(), NL80211_ATTR_IFNAME, e.ifname.c_str()) != 0 ||
        nla_put_u32(msg.get(), NL80211_ATTR_VENDOR_SUBCMD, e.subcmd) != 0 ||
        nla_put(msg.get(), NL80211_ATTR_VENDOR_DATA, static_cast<int>(e.data.size()),
                e.data.data()) != 0)
        return {};
    return bytes_of(msg.get());
}

bool decode_event(const std::vector<uint8_t> &msg, vendor_event &e)
{
    nlmsghdr *nlh = header_of(msg);
    nlattr *tb[NL80211_ATTR_MAX + 1];
    if (nlh == nullptr || !parse_vendor(nlh, tb))
        return false;
    e.ifname = nla_get_string(tb[NL80211_ATTR_IFNAME]);
    e.subcmd = nla_get_u32(tb[NL80211_ATTR_VENDOR_SUBCMD]);
    e.data = payload_of(tb[NL80211_ATTR_VENDOR_DATA]);
    return true;
}

}  // namespace nl80211_sim
