// ycloud_sim: reads and sets the state of the cloud library on a simulated node: the device's
// stored settings and the simulated cloud service (see docs/cloud.md).
//
//   ycloud_sim show settings|cloud
//   ycloud_sim load settings|cloud FILE|-          replace the whole document
//   ycloud_sim get settings|cloud PATH
//   ycloud_sim set settings|cloud PATH TEXT        store a string
//   ycloud_sim set-json settings|cloud PATH JSON   store any JSON value
//   ycloud_sim unset settings|cloud PATH
//   ycloud_sim fail CALL CODE [TIMES]              make CALL return CODE (TIMES times)
//   ycloud_sim clear-faults
//
// PATH names members joined by '/', as in accounts/alice@example.com/password; the objects on
// the way are made when missing.
#include "state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace ycloud;

namespace {

// Returns 2 for a malformed command line, while fail() returns 1 for a command that could not be
// done. run() comes here before it has opened any state.
int usage()
{
    std::fputs("usage: ycloud_sim show settings|cloud\n"
               "       ycloud_sim load settings|cloud FILE|-\n"
               "       ycloud_sim get settings|cloud PATH\n"
               "       ycloud_sim set settings|cloud PATH TEXT\n"
               "       ycloud_sim set-json settings|cloud PATH JSON\n"
               "       ycloud_sim unset settings|cloud PATH\n"
               "       ycloud_sim fail CALL CODE [TIMES]\n"
               "       ycloud_sim clear-faults\n",
               stderr);
    return 2;
}

// Returns the exit status so that a caller can leave with `return fail(...)`, which in run() and
// replace_document() skips the commit.
int fail(const std::string &what)
{
    std::fprintf(stderr, "ycloud_sim: %s\n", what.c_str());
    return 1;
}

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty path gives one empty part. The
// result therefore has at least one element, which run() relies on for parts.back() and
// parts.size() - 1.
std::vector<std::string> split_path(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        // For the last part `slash` is npos, so the length is far too large and substr cuts it at
        // the end of the string.
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

// The member at `path` below `root`; with `make`, the objects on the way are made.
json_object *walk(json_object *root, const std::vector<std::string> &parts, size_t count,
                  bool make)
{
    json_object *at = root;
    // A missing member ends the walk with null. With a count of 0, as for the parent of a one-part
    // path, the loop does not run and the root itself is returned.
    for (size_t i = 0; i < count && at != nullptr; ++i)
        at = make ? child(at, parts[i].c_str()) : member(at, parts[i].c_str());
    return at;
}

// Strings come out bare, without quotes or escapes, so the string "1" and the number 1 print
// alike.
void print(json_object *value)
{
    if (json_object_is_type(value, json_type_string))
        std::printf("%s\n", json_object_get_string(value));
    else
        std::printf("%s\n", json_object_to_json_string_ext(
                                value, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE));
}

// Ties the opened State to the one document a command works on. Edits go straight into `doc`; they
// need changed() and then state.commit().
struct Session {
    State state;
    // Borrowed from `state`, so it must not be released here; null until open() succeeds.
    json_object *doc = nullptr;
    bool settings = false;

    bool open(const std::string &which, std::string &error)
    {
        // Checked before the state is opened, so a mistyped name touches nothing.
        if (which != "settings" && which != "cloud") {
            error = "no document " + which + " (settings or cloud)";
            return false;
        }
        settings = which == "settings";
        if (!state.open(error))
            return false;
        doc = settings ? state.settings() : state.cloud();
        return true;
    }
    void changed() { settings ? state.settings_changed() : state.cloud_changed(); }
};

int replace_document(Session &s, const std::string &file)
{
    // Both sources end up as text, so a file and standard input pass the same parse and type check
    // below.
    std::string text, error;
    if (file == "-") {
        // Stream buffer iterators take every character, white space included.
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        Json loaded = load_object(file, error);
        if (!loaded)
            return fail(error);
        text = json_object_to_json_string(loaded.get());
    }
    Json value;
    // Must come before the old members are deleted: a bad document then leaves the current one as
    // it was.
    if (!parse_json(text, value) || !json_object_is_type(value.get(), json_type_object))
        return fail("the new document is no JSON object");
    // The document object itself stays: the State owns it.
    while (json_object_object_length(s.doc) > 0) {
        // Deleting a member invalidates the iterator and frees the name, hence a new iterator each
        // round and a copy of the key.
        struct json_object_iterator it = json_object_iter_begin(s.doc);
        std::string key = json_object_iter_peek_name(&it);
        json_object_object_del(s.doc, key.c_str());
    }
    // The add takes over a reference while `value` keeps its own, so an extra one is taken for
    // members that must outlive `value`.
    json_object_object_foreach(value.get(), k, v) json_object_object_add(s.doc, k, json_object_get(v));
    s.changed();
    return 0;
}

int run(const std::vector<std::string> &args)
{
    if (args.empty())
        return usage();
    const std::string &cmd = args[0];
    Session s;
    std::string error;

    if (cmd == "fail" || cmd == "clear-faults") {
        // The counts include the command word: CALL and CODE make three, TIMES a fourth.
        if ((cmd == "fail" && (args.size() < 3 || args.size() > 4)) ||
            (cmd == "clear-faults" && args.size() != 1))
            return usage();
        if (!s.open("cloud", error))
            return fail(error);
        if (cmd == "clear-faults") {
            json_object_object_del(s.doc, "faults");
        } else {
            char *end = nullptr;
            long code = std::strtol(args[2].c_str(), &end, 10);
            // For "12x" `end` stops at the x; empty text leaves it at the terminator and needs its
            // own test.
            if (*end != '\0' || args[2].empty())
                return fail("no code " + args[2]);
            json_object *fault = json_object_new_object();
            json_object_object_add(fault, "code", json_object_new_int(static_cast<int>(code)));
            if (args.size() == 4)
                json_object_object_add(fault, "times", json_object_new_int(std::atoi(args[3].c_str())));
            // An earlier fault for the same call is replaced. `fail X 7 2` gives faults/X the
            // members code 7 and times 2.
            json_object_object_add(child(s.doc, "faults"), args[1].c_str(), fault);
        }
        s.changed();
    } else if (cmd == "show" && args.size() == 2) {
        if (!s.open(args[1], error))
            return fail(error);
        print(s.doc);
    } else if (cmd == "load" && args.size() == 3) {
        if (!s.open(args[1], error))
            return fail(error);
        if (int rc = replace_document(s, args[2]))
            return rc;
    } else if ((cmd == "get" && args.size() == 3) || (cmd == "unset" && args.size() == 3) ||
               ((cmd == "set" || cmd == "set-json") && args.size() == 4)) {
        if (!s.open(args[1], error))
            return fail(error);
        std::vector<std::string> parts = split_path(args[2]);
        if (cmd == "get") {
            // json-c represents JSON null as a null pointer, so a stored null cannot be told from
            // a missing member here.
            json_object *value = walk(s.doc, parts, parts.size(), false);
            if (value == nullptr)
                return fail(args[2] + " is not set");
            print(value);
            return 0;
        }
        // Stops one part short, at the object that holds the last name. Unset makes no objects on
        // the way; if the parent is missing there is nothing to remove, and the command succeeds
        // without a commit.
        json_object *parent = walk(s.doc, parts, parts.size() - 1, cmd != "unset");
        if (parent == nullptr)
            return 0;
        if (cmd == "unset") {
            json_object_object_del(parent, parts.back().c_str());
        } else if (cmd == "set") {
            json_object_object_add(parent, parts.back().c_str(),
                                   json_object_new_string(args[3].c_str()));
        } else {
            Json value;
            // A parsed JSON null is a null pointer and is refused too.
            if (!parse_json(args[3], value) || !value)
                return fail("no JSON value: " + args[3]);
            // The parent takes over the reference, so `value` has to give it up.
            json_object_object_add(parent, parts.back().c_str(), value.release());
        }
        s.changed();
    } else {
        return usage();
    }
    if (!s.state.commit(error))
        return fail(error);
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Drops the program name; with no arguments the vector is empty and run() prints the usage.
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
