// A command runner for the fuzz targets: it starts nothing, records every command it is handed
// and answers each from canned answers that the input chose, in turn. The command forms
// (command_form) say what a target's handlers may run: a command that matches none of them is
// a finding.
#pragma once

#include "command_runner.h"
#include "fuzz_support.h"

#include <string>
#include <vector>

// What one command gets back: its exit code and its output.
struct canned_answer {
    int status = 0;
    std::string text;
};

// Takes `count` answers off the input: a status byte, then a text ended by a zero byte.
std::vector<canned_answer> take_answers(fuzz_input &in, size_t count);

struct fake_call {
    bool shell = false;              // a command line: `words` holds that one line
    std::vector<std::string> words;  // the argument vector
    bool background = false;
    std::string given;  // the output handed back (after the capture's rule)
};

class fake_runner : public command_runner {
public:
    // Starts a run: no call recorded, the answers given in turn from the first (an exit code
    // of 0 and no output when there are none).
    void reset(std::vector<canned_answer> answers);
    const std::vector<fake_call> &calls() const { return calls_; }
    // The next answer, for a fake that answers for something other than a command.
    const canned_answer &next();

    int run_line(const char *command, char *out, unsigned size) override;
    int run_quiet(const char *command) override;
    int run_argv(const std::vector<std::string> &argv, char *out, unsigned size,
                 bool background = false) override;
    std::string output(const std::vector<std::string> &argv, size_t room,
                       int *status = nullptr) override;

private:
    int answer_into(char *out, unsigned size);

    std::vector<canned_answer> answers_;
    size_t next_ = 0;
    std::vector<fake_call> calls_;
};

// A fixed form of a command: one pattern per word, which is
//   "*"        any one word (an outside value, whole),
//   "#"        a decimal number (optional minus sign),
//   "{a,b}"    one of the words listed,
//   "text*"    a word that starts with "text" (the rest an outside value),
//   "%", "text%"  a plain file name (not empty, ".", "..", nor holding '/'), after "text",
//   "a#b"      "a", a decimal number (digits), "b",
//   otherwise  exactly that word.
// A shell line form has one pattern: the whole line, exactly.
struct command_form {
    bool shell;
    std::vector<std::string> words;
};

// True when `call` matches `form`.
bool matches_form(const fake_call &call, const command_form &form);

// Aborts, naming the call, unless it matches one of `forms`.
void check_command(const fake_call &call, const std::vector<command_form> &forms);
