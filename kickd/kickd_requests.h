// What kickd reads from the bodies of its IPC requests.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>

// The event mask of an "exec" request: "flag" as decimal text (atoi), or as a JSON integer;
// no "flag" is 0. Nothing when the body is not JSON, not an object, or "flag" has another type.
std::optional<int> exec_mask(const std::string &body);

// The method a "help" request asks about; "" (the general help) when it names none.
std::string help_topic(const Json::Value &request);
