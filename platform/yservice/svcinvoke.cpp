// svcinvoke: calls one method of an IPC service and prints the reply.
//
//   svcinvoke SERVICE.METHOD [NAME=VALUE ...]   body: a JSON object of string members
//   svcinvoke -b BODY SERVICE.METHOD            body: BODY as it stands
//
// Exit status: 0 a reply came (printed on standard output as it is), 1 the connection was
// closed without a reply, 2 the service cannot be reached, 64 a bad command line.
#include "journal.h"
#include "svcinvoke_args.h"
#include "yservice.h"

#include <cstdio>
#include <string>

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
