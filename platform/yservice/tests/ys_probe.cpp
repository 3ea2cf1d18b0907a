// ys_probe SERVICE RECORD_FILE: a service for tests. Every request is appended to RECORD_FILE
// as one JSON line {"body":...,"method":...,"pid":N}; then, by method:
//   "noreply"  the connection is closed without a reply
//   "slow"     replies "slow" after the number of milliseconds in the body
//   "fork"     a forked child stops its copy of the service (as a signal handler in a daemon's
//              worker might), replies "forked sockets:N" with the number of sockets it holds,
//              and exits, as a daemon's worker would
//   otherwise  replies with the body
// SIGTERM or SIGINT stop it; it exits with 0 after ys_free.
#include "yservice.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

ys_service *service;
std::string record_file;

void stop(int) { ys_stop(service); }

int open_sockets()
{
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (dirent *e = readdir(d)) {
        char link[256] = {};
        std::string p = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(p.c_str(), link, sizeof link - 1) > 0 && std::strncmp(link, "socket:", 7) == 0)
            ++count;
    }
    closedir(d);
    return count;
}

void record(const char *method, const std::string &body)
{
    Json::Value line;
    line["method"] = method;
    line["body"] = body;
    line["pid"] = static_cast<int>(getpid());
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    std::ofstream(record_file, std::ios::app) << Json::writeString(w, line) << "\n";
}

void reply(ys_io *io, const std::string &text)
{
    ys_io_realloc(io, 0);
    ys_io_write(io, text.data(), text.size());
    ys_reply(io);
}

void handler(const char *method, ys_io *io, int fd)
{
    std::string m = method;
    std::string body = ys_io_read(io, 0);
    record(method, body);
    if (m == "slow") {
        usleep(static_cast<useconds_t>(std::atoi(body.c_str())) * 1000);
        reply(io, "slow");
    } else if (m == "fork") {
        pid_t child = fork();
        if (child == 0) {
            ys_stop(service);
            reply(io, "forked sockets:" + std::to_string(open_sockets()));
            _exit(0);
        }
        if (child > 0)
            waitpid(child, nullptr, 0);
    } else if (m != "noreply") {
        reply(io, body);
    }
    ys_io_free(io);
    close(fd);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ys_probe SERVICE RECORD_FILE\n");
        return 64;
    }
    record_file = argv[2];
    ys_signal(SIGINT, stop);
    ys_signal(SIGTERM, stop);
    service = ys_create(argv[1], 4, YS_PROTOCOL_VERSION, handler);
    if (service == nullptr)
        return 1;
    int rc = ys_start(service);
    ys_free(service);
    return rc == 0 ? 0 : 1;
}
