// svcinvoke: calls one method of an IPC service and prints the reply.
//
//   svcinvoke SERVICE.METHOD [NAME=VALUE ...]   body: a JSON object of string members
//   svcinvoke -b BODY SERVICE.METHOD            body: BODY as it stands
//
// Exit status: 0 a reply came (printed on standard output as it is), 1 the connection was
// closed without a reply, 2 the service cannot be reached, 64 a bad command line.
#include "journal.h"
#include "yservice.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr int exit_reply = 0;
constexpr int exit_no_reply = 1;
constexpr int exit_unreachable = 2;
constexpr int exit_usage = 64;

void usage()
{
    std::fputs("usage: svcinvoke SERVICE.METHOD [NAME=VALUE ...]\n"
               "       svcinvoke -b BODY SERVICE.METHOD\n",
               stderr);
}

struct invocation {
    std::string service, method, body;
};

std::string object_of_assignments(char *const *first, char *const *last)
{
    Json::Value body(Json::objectValue);
    for (; first != last; ++first) {
        const char *eq = std::strchr(*first, '=');
        if (eq == nullptr || eq == *first)
            return {};
        body[std::string(*first, static_cast<size_t>(eq - *first))] = eq + 1;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, body);
}

std::optional<invocation> parse_command_line(int argc, char *argv[])
{
    std::optional<std::string> raw_body;
    int opt;
    while ((opt = getopt(argc, argv, "+b:")) != -1) {
        if (opt != 'b')
            return std::nullopt;
        raw_body = optarg;
    }
    if (optind >= argc)
        return std::nullopt;
    std::string target = argv[optind];
    size_t dot = target.find('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    invocation call{target.substr(0, dot), target.substr(dot + 1), {}};
    if (raw_body) {
        if (optind + 1 != argc)
            return std::nullopt;
        call.body = *raw_body;
        return call;
    }
    call.body = object_of_assignments(argv + optind + 1, argv + argc);
    if (call.body.empty())
        return std::nullopt;
    return call;
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    auto call = parse_command_line(argc, argv);
    if (!call) {
        usage();
        return exit_usage;
    }
    std::string reply;
    int rc = yservice_call(call->service, call->method, call->body, reply, false);
    switch (rc) {
    case YS_OK:
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        return exit_reply;
    case YS_ERR_NOREPLY:
        std::fprintf(stderr, "svcinvoke: %s.%s: no reply\n", call->service.c_str(), call->method.c_str());
        return exit_no_reply;
    default:
        std::fprintf(stderr, "svcinvoke: %s: service not reachable\n", call->service.c_str());
        return exit_unreachable;
    }
}
