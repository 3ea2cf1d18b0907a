// The meshsim commands as one table, read the way the reactor reads its routes: for each
// command the options it takes (with the rule of each value), how many words it takes besides
// them, what it needs of the mesh, and the function that carries it out. The command line is
// parsed once, by run_command, before the function sees it.
#pragma once

#include "command_args.h"
#include "mesh_state.h"

#include <cstddef>
#include <string>
#include <vector>

using words = std::vector<std::string>;

// What a command needs of the mesh: nothing (it makes or stops one), its files only (status,
// trace, env), or its processes too.
enum class mesh_need { none, files, running };

// What its first word names: nothing in particular, a node of the mesh (by name or MAC), or a
// satellite that has joined.
enum class node_word { none, node, satellite };

// An option of a command. A number is a whole number within [low, high]; `check` (when given)
// says what is wrong with a value, empty when nothing is.
struct command_option {
    const char *name;
    enum kind_t { text, number, flag } kind = text;
    long low = 0, high = 0;
    std::string (*check)(const std::string &value) = nullptr;
};

struct command_entry;

// One run of a command: its entry, its command line (parsed), and the mesh when it needs one.
struct command_call {
    const command_entry &entry;
    command_args args;
    bool quiet = false;
    const mesh_node *node = nullptr;  // the node of the first word, once load() found it

    // "meshsim NAME: WHY", the command's usage line and where its help is, on standard error;
    // returns 2.
    int usage(const std::string &why) const;
    // The value of a number option, `fallback` when not given (the table has checked it).
    long number(const std::string &name, long fallback) const;
    // The mesh of the command line, loaded as the entry needs it, and the node its first word
    // names (`node`) when the entry takes one; false (and why printed) when there is none, when
    // another build laid it out, when it must run and does not, or when there is no such node.
    bool load(mesh_state &mesh);
    // Progress output on standard output, silent under -q and shown at once: text as printf
    // prints it, a line of its own, and a narration line indented under its heading (as say()
    // prints it).
    void print(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void tell(const std::string &line) const;
    void say(const std::string &text) const;
};

struct command_entry {
    const char *name;
    std::vector<command_option> options;  // besides --dir, -q/--quiet, -h/--help
    size_t min_words, max_words;          // words besides the options (before any "--")
    const char *count_error;              // said when the count is wrong; "unexpected argument WORD" when null
    bool command_after_dashes;            // takes a command after "--" as well (counted with the words)
    mesh_need mesh;
    int (*run)(command_call &call);
    bool help = true;                     // -h/--help shows the command's help
    // Looks at the words before they are parsed; a status to end with, or -1 to go on.
    int (*screen)(const words &w) = nullptr;
    // The count of words is checked before the options' values, not after them.
    bool count_first = false;
    node_word first_word = node_word::none;
};

constexpr size_t any_count = static_cast<size_t>(-1);

// The entry of the mesh command `name`, null when there is none. The commands that run whole
// scenarios and soaks stand a floor higher, in a table of their own (meshsim_commands.h).
const command_entry *find_command(const std::string &name);
// Parses `w` by the entry of `name` and runs it: 0 done, 1 failed, 2 bad command line.
int run_command(const std::string &name, const words &w);
// Parses `w` by `entry` and runs it, as run_command does.
int run_entry(const command_entry &entry, const words &w);
