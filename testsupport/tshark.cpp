/*
 * Builds tshark command lines around the mesh dissector, runs each in a short-lived node and hands
 * back the output as text or split into rows. A bad exit raises no exception: callers have to look
 * at `err`, to which tshark_fields() also adds the exit status.
 */
#include "tshark.h"

#include "testsupport.h"

#include <sstream>
#include <unistd.h>

namespace {

const char tshark_bin[] = "/usr/bin/tshark";

ts::Result run_tshark(std::vector<std::string> args)
{
    // A node of its own gives tshark a home it may write its profile to.
    ts::Node home("tshark");
    home.set_env("HOME", home.root());
    // A new Node preloads the log capture into its programs; tshark is to run without it.
    home.unset_env("LD_PRELOAD");
    std::vector<std::string> argv = {tshark_bin, "-n", "-X", "lua_script:" + dissector_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return home.run(argv, "", 60000);
}

}  // namespace

std::string dissector_path() { return HIVO_DISSECTOR_PATH; }

bool have_tshark() { return access(tshark_bin, X_OK) == 0; }

std::vector<std::vector<std::string>> tshark_fields(const std::string &file, const std::vector<std::string> &fields,
                                                    std::string &err, const std::vector<std::string> &options)
{
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-r", file, "-T", "fields", "-E", "separator=|", "-E", "occurrence=a",
                                     "-E", "aggregator=,"});
    for (const auto &f : fields) {
        args.push_back("-e");
        args.push_back(f);
    }
    ts::Result r = run_tshark(args);
    // With the status added, a tshark that fails without a word still leaves `err` non-empty.
    err = r.err + (r.status != 0 ? "\n(tshark exit status " + std::to_string(r.status) + ")" : "");
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> row;
        size_t start = 0;
        // "a||b,c" becomes "a", "" and "b,c": an empty field keeps its column, and the part after
        // the last bar is added below.
        for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
            row.push_back(line.substr(start, bar - start));
        row.push_back(line.substr(start));
        rows.push_back(row);
    }
    return rows;
}

std::string tshark_tree(const std::string &file, std::string &err)
{
    ts::Result r = run_tshark({"-r", file, "-V"});
    err = r.err;
    return r.out;
}
