// What reads a request beyond its framing: a service's handler reading its body through the
// request buffer and answering through it, and svcinvoke's reading of its command line into
// the request it sends.
//
// The buffer: ys_io_read gives the body from any offset within it as zero-ended text, and
// nothing past it; the reply written in its place stays within the body limit and reaches the
// caller whole, once. The command line: SERVICE.METHOD splits at its first dot; NAME=VALUE
// words give a JSON object of exactly those members, each value whole; -b gives the body as
// it stands.
//
// Input: one byte choosing (even: a request, odd: a command line), then the received request,
// or the command-line words separated by zero bytes.
#include "fuzz_support.h"
#include "svcinvoke_args.h"
#include "yservice.h"
#include "ys_io.h"
#include "ys_wire.h"

#include <json/json.h>

#include <cerrno>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int service_end = -1, caller_end = -1;  // a connection: the service's end and the caller's

std::string received_by_caller()
{
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(caller_end, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

void request(const char *bytes, size_t n)
{
    ys::request_parser parser;
    if (parser.feed(bytes, n) != ys::request_parser::state::complete)
        return;
    const std::string body = parser.body();
    auto *io = new ys_io{service_end, parser.body()};

    for (size_t at : {size_t{0}, body.size() / 2, body.size(), body.size() + 1}) {
        const char *text = ys_io_read(io, at);
        if (at > body.size()) {
            FUZZ_CHECK(text == nullptr);
            continue;
        }
        FUZZ_CHECK(text != nullptr);
        size_t end = std::min(body.find('\0', at), body.size());
        FUZZ_CHECK(std::strlen(text) == end - at);
        FUZZ_CHECK(std::memcmp(text, body.data() + at, end - at) == 0);
    }
    FUZZ_CHECK(ys_io_read(nullptr, 0) == nullptr);

    // The handler answers with the method and what it read, within the limit only.
    static const std::vector<char> too_much(ys::max_body + 1, 'x');
    FUZZ_CHECK(ys_io_realloc(io, ys::max_body + 1) == -1);
    FUZZ_CHECK(ys_io_realloc(io, 0) == 0 && ys_io_read(io, 0)[0] == '\0');
    std::string reply = parser.method() + " " + body.substr(0, 2048);
    FUZZ_CHECK(ys_io_write(io, reply.data(), reply.size()) == 0);
    FUZZ_CHECK(ys_io_write(io, too_much.data(), ys::max_body + 1 - reply.size()) == -1);
    FUZZ_CHECK(ys_io_write(io, nullptr, 1) == -1);
    FUZZ_CHECK(ys_io_read(io, 0) == io->data.c_str() && io->data == reply);
    FUZZ_CHECK(ys_reply(io) == 0);
    FUZZ_CHECK(ys_reply(io) == -1);
    ys_io_free(io);

    std::string got = received_by_caller();
    size_t len = 0;
    FUZZ_CHECK(ys::read_reply_head(got.data(), got.size(), len));
    FUZZ_CHECK(len == reply.size() && got.size() == ys::reply_header_size + len);
    FUZZ_CHECK(got.compare(ys::reply_header_size, len, reply) == 0);
}

// The body that svcinvoke sends for NAME=VALUE words, when they are all assignments.
std::optional<std::map<std::string, std::string>> assignments(const std::vector<std::string> &words)
{
    std::map<std::string, std::string> members;
    for (const auto &w : words) {
        size_t eq = w.find('=');
        if (eq == std::string::npos || eq == 0)
            return std::nullopt;
        members[w.substr(0, eq)] = w.substr(eq + 1);
    }
    return members;
}

void check_object(const std::string &body, const std::map<std::string, std::string> &members)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    FUZZ_CHECK(reader->parse(body.data(), body.data() + body.size(), &root, &errors));
    FUZZ_CHECK(root.isObject() && root.size() == members.size());
    for (const auto &[name, value] : members) {
        FUZZ_CHECK(root.isMember(name) && root[name].isString());
        FUZZ_CHECK(root[name].asString() == value);
    }
    FUZZ_CHECK(body.find('\n') == std::string::npos);
}

void command_line(std::string_view rest)
{
    std::vector<std::string> words;
    while (!rest.empty() && words.size() < 12) {
        size_t zero = rest.find('\0');
        words.emplace_back(rest.substr(0, zero));
        rest.remove_prefix(zero == std::string_view::npos ? rest.size() : zero + 1);
    }
    std::vector<std::string> storage{"svcinvoke"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (auto &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    auto call = parse_command_line(static_cast<int>(storage.size()), argv.data());

    bool options = !words.empty() && !words[0].empty() && words[0][0] == '-';
    if (!options) {
        // No option: the first word is SERVICE.METHOD, the others the assignments.
        bool target = !words.empty() && words[0].find('.') != std::string::npos && words[0][0] != '.';
        auto members = assignments(std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1), words.end()));
        FUZZ_CHECK(call.has_value() == (target && members.has_value()));
        if (!call)
            return;
        FUZZ_CHECK(call->service + "." + call->method == words[0]);
        FUZZ_CHECK(call->service.find('.') == std::string::npos);
        check_object(call->body, *members);
        return;
    }
    if (!call)
        return;
    FUZZ_CHECK(!call->service.empty() && call->service.find('.') == std::string::npos);
    bool target_given = false;
    for (const auto &w : words)
        target_given = target_given || w == call->service + "." + call->method;
    FUZZ_CHECK(target_given);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    service_end = ends[0];
    caller_end = ends[1];
    opterr = 0;  // getopt's own complaints about the options
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    if (data[0] % 2 == 0)
        request(rest, size - 1);
    else
        command_line(std::string_view(rest, size - 1));
    return 0;
}
