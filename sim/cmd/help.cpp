// The help texts of meshsim and its commands.
#include "commands.h"

#include <map>

namespace {

// Holds the help texts of meshsim and serves them whole or cut down to their usage lines.
// help_text is the one way in: an empty name gives the general text, a known command its own
// entry, and another name an empty string. usage_hint builds on it, keeping the leading usage
// lines of an entry and adding a pointer to the full help. The tables are constant and shared by
// both functions, so the layout of a text matters as well as its words: usage_hint finds the end
// of the usage part by indentation alone.
const char overview[] =
    "usage: meshsim COMMAND [OPTIONS]\n"
    "\n"
    "Runs a mesh of simulated nodes on this host: a central node \"cap\" and new nodes \"sat1\"...,\n"
    "each a folder (its node root) with its own uci files, board facts, MACs and database, running\n"
    "the real hyd substitute, hivo_relay, hivo_reactor and hivo_send. Nodes talk over a simulated\n"
    "air (a folder of sockets) that records every frame.\n"
    "\n"
    "commands:\n"
    "  up [--satellites N]        lay out and start the central node and N new nodes (default 2)\n"
    "  join                       run the joining exchange for every new node, to status 1\n"
    "  exec NODE -- COMMAND       run COMMAND on NODE from the central node; its output and status\n"
    "  push-settings [--ssid S]   change the central node's Wi-Fi settings and push them\n"
    "  upgrade NODE               let the central node upgrade an outdated satellite\n"
    "  rename NODE NAME           rename a satellite in the central node's store\n"
    "  kill NODE hyd|reactor|relay  stop one daemon and watch the node recover\n"
    "  loss SHARE                 lose a share of the frames in the air (0.3, 30%, 0)\n"
    "  status                     the nodes, the clients and the report cache\n"
    "  trace [--svg FILE]         the frames that crossed the air, as a list or diagram pages\n"
    "  trace --pcap FILE          the same as a capture for Wireshark (--follow --pcap -: live)\n"
    "  env NODE                   the environment of NODE, for a shell: eval \"$(meshsim env sat1)\"\n"
    "  node DIR                   lay out one node root by itself: eval \"$(meshsim node DIR)\"\n"
    "  down [--clean]             stop every process of the mesh\n"
    "  demo                       a narrated run of all of the above, ending with down\n"
    "  run FILE... [--junit OUT]  run scenario files, each on a fresh mesh; JUnit XML for CI\n"
    "  soak [--minutes M]         a mesh under work and faults, every invariant checked\n"
    "\n"
    "Every command takes --dir DIR (default $MESHSIM_DIR, else /tmp/meshsim-UID-TREE, one\n"
    "folder per build tree) and -q (quiet). demo and soak make meshes of their own, by default\n"
    "in that folder's name with -demo or -soak appended; run in a new folder of its own.\n"
    "meshsim help COMMAND or meshsim COMMAND --help tells more.\n";

// One entry per command, keyed by the exact word typed after meshsim. Each text must open with a
// line that starts with "usage:", indent the lines that continue it, and start its description at
// the left margin. usage_hint relies on this: an indented first line of description would be taken
// for usage, and a continuation line at the margin would be cut off. Adjacent literals are joined
// with nothing between them, so every output line needs its own \n. Keys must be unique, since a
// map keeps a single entry for a repeated key.
const std::map<std::string, const char *> command_help = {
    {"up",
     "usage: meshsim up [--satellites N] [--ssid SSID] [--key KEY] [--hostname NAME] [--country CC]\n"
     "                  [--image IMAGE] [--preload LIBS] [--node-env NAME=VALUE]\n"
     "                  [--arch NODE=PROCESSOR,...] [--dir DIR] [-q]\n"
     "Lays out one node root per node under DIR (cap, sat1 ... satN; N from 0 to 250, default 2):\n"
     "uci files (the central node with role 'cap' and the given SSID, key, host name and country;\n"
     "new nodes with role 'init'), board facts, MACs, the system database with the rows the node\n"
     "set-up creates, DHCP files and a firmware image on the central node. Starts the central\n"
     "node's Redis server and wifi_infod, every node's hyd and hivo_relay side by side, and the\n"
     "keeper that restarts what stops; shows progress until every reactor is connected.\n"
     "--image IMAGE: the nodes run the mesh programs of an installed node component (DESTDIR=IMAGE\n"
     "cmake --install BUILD --component node) instead of the build tree's, with its substitutes.\n"
     "--preload LIBS (absolute paths, colon-separated) and --node-env NAME=VALUE: added to the\n"
     "preload and the environment of every program of every node, restarts included (the soak\n"
     "plants its test faults so).\n"
     "--arch NODE=PROCESSOR,...: those nodes (cap, sat1 ...) run every program of the cross build\n"
     "of PROCESSOR (aarch64, armhf, mipsel, s390x: build-PROCESSOR/ beside this build tree, made by\n"
     "scripts/cross PROCESSOR --build-only) under its emulator, which binfmt_misc must have\n"
     "registered; the other nodes run this build's (x86-64 names it). A missing or wrong build\n"
     "tree or emulator is refused before anything is laid out. meshsim status shows each node's.\n"},
    {"join",
     "usage: meshsim join [--timeout SECONDS] [--dir DIR] [-q]\n"
     "For every node with role 'init', the central node runs hivo_send -f 0 -a 1 (a join offer).\n"
     "Waits until the node has status 1 in the central node's store and runs again as a satellite\n"
     "(role_switch restarted its mesh programs), then starts its reporting service. Default\n"
     "time-out 60 s.\n"},
    {"exec",
     "usage: meshsim exec NODE [--timeout|-t SECONDS] [--dir DIR] -- COMMAND...\n"
     "Runs COMMAND on NODE as a remote command from the central node (hivo_send -f 1 -a 0): prints\n"
     "its output and ends with its exit status; \"Timeout\" and 255 when no result came within\n"
     "the time-out (1 to 3600 s, default 10). A result holds at most 511 characters: longer\n"
     "output ends with \"(output cut at 511 characters)\" on standard error.\n"},
    {"push-settings",
     "usage: meshsim push-settings [--ssid SSID] [--key KEY] [--channel-5g N] [--channel-24g N]\n"
     "                             [--timeout SECONDS] [--dir DIR] [-q]\n"
     "Changes the central node's Wi-Fi settings (uci, committed), raises their version and sends\n"
     "them to every reporting satellite (hivo_send -f 2 -a 0 -b). Waits until every satellite has\n"
     "applied them and shows its radio_apply calls (keys hidden). Default time-out 40 s.\n"},
    {"upgrade",
     "usage: meshsim upgrade NODE [--timeout SECONDS] [--dir DIR] [-q]\n"
     "Makes the satellite NODE run a firmware older than the central node's image. On NODE's next\n"
     "status report the central node's report handler checks the image and sends\n"
     "action_fw_upgrade; NODE runs image_fetch and node_flash. meshsim then reboots NODE into the\n"
     "flashed firmware (its mesh programs restart). Default time-out 60 s.\n"},
    {"rename",
     "usage: meshsim rename NODE NAME [--timeout SECONDS] [--dir DIR] [-q]\n"
     "Sets NODE's host name in the central node's store, as its web interface would. On NODE's\n"
     "next status report the central node orders the name (action_set_hostname); waits until\n"
     "NODE's uci holds it. Default time-out 40 s.\n"},
    {"kill",
     "usage: meshsim kill NODE hyd|reactor|relay [--signal TERM|KILL|INT|HUP] [--no-wait]\n"
     "                    [--timeout SECONDS] [--dir DIR] [-q]\n"
     "Sends the signal (default TERM) to the daemon and follows the node until hyd, relay and a\n"
     "connected reactor run again: a reactor gone stops its relay (watchdog), hyd gone stops the\n"
     "relay (SON socket error), and the keeper starts a stopped relay again after 3 s.\n"},
    {"loss",
     "usage: meshsim loss [SHARE] [--dir DIR]\n"
     "Sets the share of frames the air loses, from 0 to 100% (0.3 or 30%); without SHARE shows it.\n"},
    {"status",
     "usage: meshsim status [--dir DIR]\n"
     "The nodes (name, role, mesh MAC, serial, firmware, status in the central node's store, IP,\n"
     "upstream node and interface, running daemons), the clients table and the Redis report cache.\n"},
    {"trace",
     "usage: meshsim trace [--svg FILE [--per-page N] | --pcap FILE] [--follow] [--no-reports]\n"
     "                     [--last N] [--from SECONDS] [--to SECONDS] [--dir DIR]\n"
     "The frames that crossed the air: time since up, sender, receiver, kind, length and the fate\n"
     "of frames that did not arrive; --from and --to keep those within a time since up. With --svg\n"
     "writes a sequence diagram to FILE instead (with the meshsim commands that changed the mesh\n"
     "and the silent stretches marked), at most N frames a page (default 200): more make FILE-1.svg,\n"
     "FILE-2.svg ... so that every page renders. --no-reports leaves out the periodic node reports.\n"
     "With --pcap writes a pcapng capture to FILE (- for standard output): one interface per node,\n"
     "every frame with its bytes, lost ones too; read it with the mesh dissector:\n"
     "  wireshark -X lua_script:build/wireshark/hivo.lua FILE\n"
     "--follow goes on with the frames that cross the air from then on, until interrupted:\n"
     "  meshsim trace --follow --pcap - | wireshark -X lua_script:build/wireshark/hivo.lua -k -i -\n"},
    {"env",
     "usage: meshsim env NODE [--dir DIR]\n"
     "Prints the environment the programs of NODE run with (NODE_ROOT, PATH, the log capture, the\n"
     "SON settings; PATH keeps the shell's own after the node's bin) as export lines:\n"
     "eval \"$(meshsim env sat1)\" and every command of the shell\n"
     "runs on sat1 (uci get ..., hivo_send ..., ps, cat $NODE_ROOT/var/log/messages).\n"},
    {"node",
     "usage: meshsim node DIR [-q]\n"
     "Lays out the new or empty folder DIR as the node root of a central node, as up does for cap\n"
     "(bin/ with every tool a node runs, uci files, board facts, database, firmware image), and\n"
     "prints its environment as export lines: eval \"$(meshsim node /tmp/node1)\" and every\n"
     "program the shell starts runs on that node. Nothing is started.\n"},
    {"down",
     "usage: meshsim down [--clean] [--dir DIR] [-q]\n"
     "Stops the keeper and every process of every node, and checks that nothing is left running.\n"
     "The node folders stay (their logs are in NODE/var/log/); --clean removes them.\n"},
    {"run",
     "usage: meshsim run FILE... [--junit OUT.xml] [--keep] [--shard K/N] [--jobs N] [--dir DIR]\n"
     "Runs each scenario file (JSON: a mesh, then steps and expectations; docs/scenarios.md) on a\n"
     "fresh mesh of its own, several side by side (--jobs, default a third of the cores), in\n"
     "DIR/NN-NAME (default a new $TMPDIR/meshsim-run-XXXXXX; a DIR where a mesh runs is refused).\n"
     "Prints each step as it ends, with the time it took; a failed step prints what was expected,\n"
     "what was seen (a failed action: the command's own messages) and the lines of the logs that\n"
     "matter (errors, the reactor's and relay's lines first). --junit writes JUnit XML (one test case per scenario);\n"
     "--keep leaves a failed scenario's mesh running for a look; --shard K/N runs the K-th of N\n"
     "stable shares of the files (for a CI job matrix). Exit status 0 only when all passed.\n"},
    {"demo",
     "usage: meshsim demo [--keep] [--image IMAGE] [--dir DIR]\n"
     "A narrated run on a central node and two satellites: up, join, reports, a remote command, a\n"
     "settings push, a firmware upgrade, a crash of hyd, a lossy air, the status tables and the\n"
     "trace picture, then down (not with --keep). --image: as meshsim up --image. Its folder: DIR,\n"
     "default the folder of up with -demo appended (/tmp/meshsim-UID-TREE-demo); a folder where a\n"
     "mesh runs is refused and left as it is.\n"},
    {"soak",
     "usage: meshsim soak [--satellites N] [--minutes M] [--seed S] [--faults LIST] [--report FILE]\n"
     "                    [--svg FILE] [--plant FAULT] [--dir DIR] [-q]\n"
     "Brings up and joins a mesh of 1 + N nodes (default 4) and for M minutes (default 2) keeps it\n"
     "busy (remote commands with known outputs and exit statuses, status-only broadcasts, settings\n"
     "pushes, renames, changing client reports) while faults drawn from the seed S (default 1) hit\n"
     "it: kill (kill -9 of a daemon), stop (SIGSTOP, SIGCONT after 2 to 8 s), loss (a burst of air\n"
     "loss), dblock (the central node's database held by another writer), redis (Redis restarted),\n"
     "reboot (every program of a node restarted), idle (a satellite's reactor killed while no work\n"
     "reaches it: a new one within 34 s, the first order after that answered), full (a node's\n"
     "flash full; each node then runs on a small file system of its own in a mount namespace of\n"
     "the soak's own). LIST: some of them, comma-separated, all (default) or none. The same seed\n"
     "replays the same run. After each fault the mesh must be whole again within 60 s; every\n"
     "answer must be exact or \"Timeout\", every push, name and client report must arrive, the\n"
     "store must be read on a full flash, no daemon may leak memory or descriptors, leave zombies,\n"
     "dump core or log a sanitizer report, and nothing may be left running. Prints a table, writes it\n"
     "as JSON to FILE (--report) and a picture of memory and descriptors over time (--svg,\n"
     "default DIR/soak.svg). Exit status 0 only when every invariant held. DIR defaults to the\n"
     "folder of up with -soak appended; a folder where a mesh runs is refused and left as it is.\n"
     "--plant FAULT (reactor-fd-leak, lost-result, blind-watchdog): the soak's own tests run it\n"
     "with a fault planted into the nodes' daemons by a preloaded library of the build tree.\n"},
};

}  // namespace

// Looks a command up by its exact spelling: "up" finds an entry, while "Up" or "up " gives the
// empty string. The empty string is the sign for an unknown command, so callers can append the
// result to an error message without a check of their own. The text comes back as a copy that the
// caller may change or cut. It can hold percent signs, as the one of loss does ("30%"), so it must
// be printed as data, with fputs or through %s, and not as a format string.
std::string help_text(const std::string &command)
{
    // This test has to come before the lookup: the table has no entry under the empty key, so the
    // general text would otherwise come out as an empty string, the same answer as for an unknown
    // command.
    if (command.empty())
        return overview;
    // find leaves the table as it is and tells a missing key from a present one. The subscript
    // operator would not compile here, because it may insert and the map is const.
    auto it = command_help.find(command);
    // Both arms are C strings, and the std::string is made from the chosen one on return. An entry
    // therefore must not hold a null pointer, from which no string can be built.
    return it == command_help.end() ? "" : it->second;
}


// Gives a short reminder for a command, made of its usage lines and one closing line that names
// the full help. For push-settings the text starts with "usage: meshsim push-settings ...", goes
// on with one indented line of options, and then has "Changes the central node's ..." at the
// margin. The first two lines are kept, the third ends the loop, and with the closing line the
// result has three lines. For join, whose description begins on its second line, it has two.
std::string usage_hint(const std::string &command)
{
    // usage does double duty: it collects the result and, as long as it is empty, tells the loop
    // that the first line is still to come. The name should be one that has an entry; with an
    // empty text the loop body does not run and just the closing line is returned.
    std::string text = help_text(command), usage;
    // The usage line and the lines that continue it (indented), then where the rest is.
    for (size_t at = 0; at < text.size();) {
        // end is the index of the newline that closes the current line, or npos when the last line
        // has none. For loss the first line has 39 characters, at indexes 0 to 38, so end is 39.
        size_t end = text.find('\n', at);
        // The line is taken without its newline. The npos case is handled apart, because
        // subtracting at from npos would give a length that means "to the end" just by way of
        // clamping.
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // rfind with position 0 can match at index 0 alone, so comparing its result with 0 is a
        // test for "starts with". The first line must start with "usage:", and each later one with
        // a blank. The first line that fails ends the loop for good, which is why indented lines
        // further down, such as the wireshark examples in the text of trace, do not get into the
        // hint. An empty line fails too, as it has no leading blank.
        if (!(usage.empty() ? line.rfind("usage:", 0) == 0 : line.rfind(" ", 0) == 0))
            break;
        // Puts back the newline that substr left out, also for a last line that had none, so the
        // closing line always starts on a line of its own. It also makes usage non-empty, which
        // switches the test above from "usage:" to indentation.
        usage += line + "\n";
        // Steps past the newline to the next line; for loss, at goes from 0 to 40, where "Sets the
        // share ..." begins and ends the loop. Without a newline, at becomes the length of the
        // text, which ends the loop. Adding 1 to npos would instead wrap round to 0 and read the
        // text from the start again, without end.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    // The command is named again here so that the reader can copy the words as they stand. The
    // result ends with a newline, so a caller need not add one.
    return usage + "(meshsim help " + command + " tells more)\n";
}
