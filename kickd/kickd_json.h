// The JSON reading and writing of kickd, in jsoncpp's classic forms: Json::Reader for request
// bodies (comments allowed) and Json::FastWriter for replies and service-call arguments
// (compact text and one line feed).
#pragma once

#include <json/json.h>

#include <string>

// Parses `text` into `root`; false when it is not JSON.
bool parse_json(const std::string &text, Json::Value &root);

// `value` as compact JSON text followed by one line feed ("null\n" for null).
std::string write_json(const Json::Value &value);
