// Test helpers for programs that use the cloud library on a simulated node: putting the
// device's stored settings and the simulated service into a given state with ycloud_sim,
// reading them back, and the library calls the journal recorded.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

namespace cloudtest {

// Bad JSON marks the test as failed but does not end it: the caller still gets a value back and
// goes on.
inline Json::Value parse(const std::string &text)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errs;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &v, &errs))
        ADD_FAILURE() << "no JSON: " << text << ": " << errs;
    return v;
}

// ASSERT_EQ needs a void function and returns from this one only, so after a failure the helpers
// built on it, and the test body, carry on.
inline void sim(ts::Node &node, const std::vector<std::string> &args, const std::string &input = "")
{
    std::vector<std::string> argv = {ts::bin("ycloud_sim")};
    argv.insert(argv.end(), args.begin(), args.end());
    ts::Result r = node.run(argv, input);
    ASSERT_EQ(r.status, 0) << r.err;
}

inline void load_settings(ts::Node &node, const std::string &json)
{
    // The JSON is handed over as the run's input instead of an argument, as it is in load_cloud.
    sim(node, {"load", "settings", "-"}, json);
}
inline void load_cloud(ts::Node &node, const std::string &json)
{
    sim(node, {"load", "cloud", "-"}, json);
}
inline void set_setting(ts::Node &node, const std::string &path, const std::string &value)
{
    sim(node, {"set", "settings", path, value});
}
inline void set_cloud(ts::Node &node, const std::string &path, const std::string &json)
{
    sim(node, {"set-json", "cloud", path, json});
}
// Makes `call` return `code` (the next `times` calls; every call when times is 0).
inline void fail(ts::Node &node, const std::string &call, int code, int times = 0)
{
    // The count is left out unless positive, so a negative one acts like 0. A code of 5 for two
    // calls of "f" gives: fail f 5 2.
    std::vector<std::string> args = {"fail", call, std::to_string(code)};
    if (times > 0)
        args.push_back(std::to_string(times));
    sim(node, args);
}

inline Json::Value settings(const ts::Node &node)
{
    // Reads the file anew, so a value taken earlier does not follow later changes; call again
    // after the program has run.
    return parse(node.read_file("/etc/ycloud/settings.json"));
}
inline Json::Value cloud(const ts::Node &node)
{
    return parse(node.read_file("/var/lib/ycloud/cloud.json"));
}

// Library calls in order, each as {function, arguments...}.
inline std::vector<std::vector<std::string>> lib_calls(const ts::Node &node)
{
    std::vector<std::vector<std::string>> out;
    // Drops the leading element of each journal entry, which must therefore not be empty: {"x",
    // "f", "a"} becomes {"f", "a"}.
    for (auto argv : node.calls("libycloud"))
        out.emplace_back(argv.begin() + 1, argv.end());
    return out;
}
// The calls of one function.
inline std::vector<std::vector<std::string>> lib_calls(const ts::Node &node, const std::string &fn)
{
    std::vector<std::vector<std::string>> out;
    // Drops the function name as well, leaving the arguments. A call without arguments stays as an
    // empty vector, so the size of the result still counts the calls.
    for (auto &c : lib_calls(node))
        if (!c.empty() && c[0] == fn)
            out.emplace_back(c.begin() + 1, c.end());
    return out;
}
// Function names in call order.
inline std::vector<std::string> call_names(const ts::Node &node)
{
    std::vector<std::string> out;
    // Here an entry without a function name throws through at(), where the filter above skips it.
    for (auto &c : lib_calls(node))
        out.push_back(c.at(0));
    return out;
}

// A device bound to alice's personal account, signed in, with a DDNS setup and the service's
// accounts, an organization with one site, and hosts.
const char *const device_serial = "SN-0001";
// The JSON texts below spell these values out again instead of using the constants, so a change
// here must be repeated there.
const char *const device_id = "d0000000000000000000000000000001";
const char *const device_token = "devtok-1";
const char *const alice_access = "acc-alice";
const char *const alice_refresh = "ref-alice";

inline std::string bound_settings(const std::string &bind_mode = "standalone")
{
    // bind_mode is spliced in between two raw strings without escaping, so it must hold no quote
    // or backslash. Ports, times and flags are written as strings, not as JSON numbers.
    return std::string(R"({
  "hw_serial_number": "SN-0001",
  "conf_hw_serial_number": "SN-0001",
  "skyset_http_port": "80",
  "skyset_https_port": "443",
  "region": "GLB",
  "yid": "alice@example.com",
  "access_token": "acc-alice",
  "refresh_token": "ref-alice",
  "token_valid_period": "3600",
  "last_update_token_time": "1700000000",
  "yid_device_id": "d0000000000000000000000000000001",
  "device_token": "devtok-1",
  "device_name": "myrouter",
  "bind_mode": ")") + bind_mode + R"(",
  "ddns_enabled": "0",
  "external_ip": {"0": "203.0.113.7", "1": "203.0.113.7"}
})";
}

inline std::string service_state(const std::string &device_owner = "alice@example.com",
                                 const std::string &device_org = "")
{
    // Alice's tokens and the first device's id, serial and token repeat those of bound_settings;
    // change them together, or the device and the service disagree. Carol has a password but no
    // tokens. The second device is Bob's whatever the arguments say. Both arguments go in
    // unescaped.
    return std::string(R"({
  "accounts": {
    "alice@example.com": {"password": "alice-pw", "access_token": "acc-alice",
                          "refresh_token": "ref-alice", "display_name": "Alice"},
    "bob@example.com": {"password": "bob-pw", "access_token": "acc-bob",
                        "refresh_token": "ref-bob"},
    "carol@example.com": {"password": "carol-pw"}
  },
  "organizations": {
    "org1": {"name": "Org One", "members": ["alice@example.com", "bob@example.com"],
             "sites": {"site1": {"name": "Site One"}}}
  },
  "devices": {
    "d0000000000000000000000000000001": {"name": "myrouter", "hw_serial_number": "SN-0001",
      "owner": ")") + device_owner + R"(", "organization_id": ")" + device_org + R"(",
      "site_id": "", "scope": "public", "device_token": "devtok-1"},
    "d0000000000000000000000000000002": {"name": "otherbox", "hw_serial_number": "SN-0002",
      "owner": "bob@example.com", "organization_id": "", "site_id": "", "scope": "public",
      "device_token": "devtok-2"}
  },
  "hosts": {"region_ddns": {"GLB": "ddns.example.net", "CHN": "ddns.example.cn"}},
  "geoinfo": {"country": "DE", "city": "Berlin"}
})";
}

inline void bound_device(ts::Node &node, const std::string &bind_mode = "standalone")
{
    // bind_mode reaches the settings only: the service still lists Alice as the owner and no
    // organization. A test that needs another owner or an organization loads service_state with
    // its own arguments.
    load_settings(node, bound_settings(bind_mode));
    load_cloud(node, service_state());
}

}  // namespace cloudtest
