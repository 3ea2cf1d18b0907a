/*
 * Answers commands from a prepared list instead of starting programs, and records each one for
 * checking. Answers are drawn from the fuzz input, loaded by reset, and handed out in turn as the
 * run methods are called. A run method records its call before it takes an answer, because the
 * text handed back is then stored in that last record. The recorded calls can afterwards be held
 * against a list of permitted command forms, whose words may be small patterns.
 */
#include "fake_runner.h"

#include "child_process.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

// Stops early when the input runs out, so there may be fewer than `count` answers, or none.
std::vector<canned_answer> take_answers(fuzz_input &in, size_t count)
{
    std::vector<canned_answer> answers;
    for (size_t i = 0; i < count && in.left() > 0; ++i) {
        canned_answer a;
        uint8_t status = in.take<uint8_t>();
        // Mostly success; a few other codes, and -1 (the program could not be started).
        a.status = status < 192 ? 0 : status == 255 ? -1 : status & 7;
        a.text = in.text(1024);
        answers.push_back(std::move(a));
    }
    return answers;
}

// Clears the calls and starts again at the first answer, so nothing carries over from an earlier
// run.
void fake_runner::reset(std::vector<canned_answer> answers)
{
    answers_ = std::move(answers);
    next_ = 0;
    calls_.clear();
}

// Goes round the list: with three answers the fourth call gets the first again. An empty list
// gives a default-built answer each time. The reference may point into answers_, so it must not be
// kept across a reset.
const canned_answer &fake_runner::next()
{
    static const canned_answer none;
    if (answers_.empty())
        return none;
    return answers_[next_++ % answers_.size()];
}

namespace {

// The answer's output captured as the real runner captures it (at most `room` bytes read,
// capture_text's rule); nothing from a program that could not be started.
std::string captured(const canned_answer &a, size_t room)
{
    if (room == 0 || a.status < 0)
        return {};
    return capture_text(a.text.substr(0, room), room);
}

}  // namespace

// The answer is taken before the size is looked at, so a call without a buffer uses one up too. In
// that case `out` is not touched and may be null.
int fake_runner::answer_into(char *out, unsigned size)
{
    const canned_answer &a = next();
    if (size == 0)
        return a.status;
    std::string text = captured(a, size);
    calls_.back().given = text;
    std::memcpy(out, text.data(), text.size());
    // Needs text shorter than `size`; captured is given the full buffer size, so capture_text has
    // to leave the place for this zero.
    out[text.size()] = '\0';
    return a.status;
}

int fake_runner::run_line(const char *command, char *out, unsigned size)
{
    FUZZ_CHECK(command != nullptr);
    // A shell command is recorded as one word holding the whole line, which is how matches_form
    // compares it.
    calls_.push_back({true, {command}, false, {}});
    return answer_into(out, size);
}

int fake_runner::run_quiet(const char *command)
{
    FUZZ_CHECK(command != nullptr);
    calls_.push_back({true, {command}, false, {}});
    return next().status;
}

int fake_runner::run_argv(const std::vector<std::string> &argv, char *out, unsigned size,
                          bool background)
{
    FUZZ_CHECK(!argv.empty());
    calls_.push_back({false, argv, background, {}});
    if (background) {
        // A background call uses up an answer, keeping the turn, but reports 0 whatever that
        // answer's status is.
        next();
        return 0;
    }
    return answer_into(out, size);
}

std::string fake_runner::output(const std::vector<std::string> &argv, size_t room, int *status)
{
    FUZZ_CHECK(!argv.empty());
    calls_.push_back({false, argv, false, {}});
    const canned_answer &a = next();
    if (status != nullptr)
        *status = a.status;
    calls_.back().given = captured(a, room);
    return calls_.back().given;
}

namespace {

// Digits with an optional leading '-'. Both "" and "-" are refused by the one test of `i` against
// the length.
bool is_number(const std::string &w)
{
    size_t i = !w.empty() && w[0] == '-' ? 1 : 0;
    if (i == w.size())
        return false;
    for (; i < w.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(w[i])))
            return false;
    return true;
}

bool one_of(const std::string &list, const std::string &w)
{
    // "{a,b,c}"
    size_t start = 1;
    // Each item is compared whole: in "{a,b}" the first spans index 1 to 2 and the second 3 to 4,
    // so "b" matches and "ab" does not.
    while (start < list.size()) {
        size_t end = list.find_first_of(",}", start);
        if (end == std::string::npos)
            return false;
        if (list.compare(start, end - start, w) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool all_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "a#b": the number between a fixed start and end.
bool number_between(const std::string &pattern, size_t at, const std::string &w)
{
    std::string_view start(pattern.data(), at);
    std::string_view end(pattern.data() + at + 1, pattern.size() - at - 1);
    // The length test comes first so that start and end cannot share characters, as "a" would for
    // "a#a", and so that the subtraction below cannot wrap. "a12b" fits "a#b" with two digits;
    // "ab" and "a-1b" do not.
    if (w.size() < start.size() + end.size() || w.compare(0, start.size(), start) != 0 ||
        w.compare(w.size() - end.size(), end.size(), end) != 0)
        return false;
    size_t digits = w.size() - start.size() - end.size();
    return all_digits(std::string_view(w).substr(start.size(), digits));
}

// A file name that stays in the folder it is put in: not empty, not "." or "..", no '/'.
bool plain_file_name(std::string_view w)
{
    return !w.empty() && w != "." && w != ".." && w.find('/') == std::string_view::npos;
}

// The first kind of pattern that fits decides, and kinds do not combine: in "a#*" the star is
// plain text after the number.
bool word_matches(const std::string &pattern, const std::string &w)
{
    if (pattern == "*")
        return true;
    // A fixed start, then one file name: "/x/%" takes "/x/a" but not "/x/", "/x/.." or "/x/a/b".
    if (pattern.size() >= 1 && pattern.back() == '%')
        return w.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0 &&
               plain_file_name(std::string_view(w).substr(std::min(w.size(), pattern.size() - 1)));
    if (pattern == "#")
        return is_number(w);
    if (size_t at = pattern.find('#'); at != std::string::npos)
        return number_between(pattern, at, w);
    if (pattern.size() > 1 && pattern.front() == '{' && pattern.back() == '}')
        return one_of(pattern, w);
    // Unlike '%', a final star lets anything follow the start, slashes and nothing at all
    // included.
    if (pattern.size() > 1 && pattern.back() == '*')
        return w.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == w;
}

std::string shown(const fake_call &call)
{
    std::string s = call.shell ? "sh -c" : "argv";
    for (const auto &w : call.words)
        s += " [" + w + "]";
    return s;
}

}  // namespace

// Pattern signs count only in argument lists; a shell line must equal its form exactly. The number
// of words must agree too, so no pattern covers two arguments.
bool matches_form(const fake_call &call, const command_form &form)
{
    if (call.shell != form.shell)
        return false;
    const auto &p = form.words;
    if (call.words.size() != p.size())
        return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (!(call.shell ? p[i] == call.words[i] : word_matches(p[i], call.words[i])))
            return false;
    return true;
}

// One matching form is enough; with an empty list every call fails.
void check_command(const fake_call &call, const std::vector<command_form> &forms)
{
    for (const auto &f : forms)
        if (matches_form(call, f))
            return;
    std::fprintf(fuzz_report_stream(), "not one of the fixed command forms: %s\n", shown(call).c_str());
    // A string literal is never null, so its negation is false and the check fails whenever it is
    // reached; the literal only supplies the wording.
    FUZZ_CHECK(!"the command is one of the fixed forms");
}
