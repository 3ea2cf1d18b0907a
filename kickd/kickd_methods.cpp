#include "kickd_methods.h"

#include "nalog.h"
#include "kickd_json.h"
#include "kickd_requests.h"
#include "kickd_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char general_help[] = "\n    kickd -- restart service daemon\n\n    exec\n    rescan_cfg\n    show_services\n";

namespace {

// The last field selects the worker process. rescan_cfg stays in the daemon because a worker would
// reload only its own copy of the service table. Rows may be written in any order, as sorting
// follows.
MethodEntry method_table[] = {
    {"exec",
     "\n    exec\n\n    Description:\n      executing services based on input flag.\n\n    Arguments:\n"
     "      flag(int) - flag indication(Bitwise).\n\t            1: IPUNSET\n\t            2: IFDOWN\n"
     "\t            4: IFUP\n\t            8: IPSET\n\n    Return:\n      error: 0 (success)\n"
     "      negative value (failed)\n",
     exec, true},
    {"show_services",
     "\n    show_services\n\n    Description:\n      show services based on kickd.json.\n\n"
     "    Arguments:\n      N/A\n\n    Return:\n      error: 0 (success)\n      negative value (failed)\n",
     show_services, true},
    {"rescan_cfg",
     "\n    rescan_cfg\n\n    Description:\n      rescan services based on kickd.json.\n\n"
     "    Arguments:\n      N/A\n\n    Return:\n      error: 0 (success)\n      negative value (failed)\n",
     rescan_cfg, false},
};
constexpr size_t method_count = sizeof method_table / sizeof method_table[0];

int compare_entries(const void *a, const void *b)
{
    return std::strcmp(static_cast<const MethodEntry *>(a)->name, static_cast<const MethodEntry *>(b)->name);
}

// bsearch passes the key first and a row second, so the arguments differ in type. The ordering
// must stay the same as in compare_entries(), or lookups miss rows.
int compare_key(const void *key, const void *entry)
{
    return std::strcmp(static_cast<const char *>(key), static_cast<const MethodEntry *>(entry)->name);
}

void send_reply(ys_io *io, const std::string &text)
{
    // The buffer still holds the request body and writes append to it, so without emptying it the
    // reply would follow the request text.
    ys_io_realloc(io, 0);
    ys_io_write(io, text.data(), text.size());
    ys_reply(io);
}

// For "SUCCESS." and 0 this gives {"data":"SUCCESS.","error":0} and a line feed.
std::string result_reply(const Json::Value &data, int error)
{
    Json::Value reply;
    reply["data"] = data;
    reply["error"] = error;
    return write_json(reply);
}

}  // namespace

// find_method() hands out pointers into this array, so sorting after a lookup could put another
// row behind a pointer already held.
void sort_method_table() { std::qsort(method_table, method_count, sizeof method_table[0], compare_entries); }

const MethodEntry *find_method(const std::string &name)
{
    if (name.find('\0') != std::string::npos)  // no row's name: the search sees only its start
        return nullptr;
    return static_cast<const MethodEntry *>(
        std::bsearch(name.c_str(), method_table, method_count, sizeof method_table[0], compare_key));
}

int exec(ys_io *io, int)
{
    NALOG(DEBUG) << "Enter";
    std::string body = ys_io_read(io, 0);
    NALOG(DEBUG) << "Args: " << body << "\n";
    int result = ERR_JSON_PARSE;
    Json::Value data = "json parsing failed.";
    if (auto mask = exec_mask(body)) {
        data = "SUCCESS.";
        result = service_mgt.execute(*mask);
    }
    send_reply(io, result_reply(data, result));
    NALOG(DEBUG) << "Exit " << result;
    return result;
}

int help_handler(ys_io *io, int)
{
    std::string body = ys_io_read(io, 0);
    std::printf("%s\n", body.c_str());
    Json::Value request;
    if (!parse_json(body, request)) {
        std::printf("json parse failed.\n");
        return ERR_JSON_PARSE;
    }
    const MethodEntry *row = find_method(help_topic(request));
    // An unknown topic falls back to the general text. Help goes out as plain text, without the
    // data and error wrapping.
    send_reply(io, row != nullptr ? row->help : general_help);
    return 0;
}

int rescan_cfg(ys_io *io, int)
{
    NALOG(DEBUG) << "Enter";
    int result = service_mgt.rescan_config();
    send_reply(io, result_reply(result != 0 ? "rescan_config() failed." : "rescan_config() success.", result));
    NALOG(DEBUG) << "Exit " << result;
    return result;
}

int show_services(ys_io *io, int)
{
    NALOG(DEBUG) << "Enter";
    send_reply(io, result_reply(service_mgt.to_json(15), 0));
    NALOG(DEBUG) << "Exit " << 0;
    return 0;
}
