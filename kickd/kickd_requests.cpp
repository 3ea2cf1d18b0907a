/*
 * Turns the JSON body of a request into the plain value its handler works with; a null body counts
 * as an object without members.
 */
#include "kickd_requests.h"

#include "kickd_json.h"

#include <cstdlib>

std::optional<int> exec_mask(const std::string &body)
{
    Json::Value request;
    if (!parse_json(body, request) || !(request.isObject() || request.isNull()))
        return std::nullopt;
    Json::Value flag = request.get("flag", "0");
    if (flag.isString())
        return std::atoi(flag.asCString());
    // type() is checked as well because isInt() also accepts a real such as 4.0.
    if ((flag.type() == Json::intValue || flag.type() == Json::uintValue) && flag.isInt())
        return flag.asInt();
    return std::nullopt;
}

std::string help_topic(const Json::Value &request)
{
    if (!(request.isObject() || request.isNull()))
        return "";
    Json::Value method = request.get("method", "");
    if (method.isArray() || method.isObject())
        return "";
    return method.asString();
}
