#include "kickd_json.h"

// Json::Reader and Json::FastWriter are marked deprecated in jsoncpp 1.9; their exact output
// (and comment handling) is what callers of kickd read, so they are kept on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

bool parse_json(const std::string &text, Json::Value &root)
{
    Json::Reader reader;
    return reader.parse(text, root, true);
}

std::string write_json(const Json::Value &value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

#pragma GCC diagnostic pop
