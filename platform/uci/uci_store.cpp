#include "uci_store.h"

#include "escape.h"
#include "files.h"

#include "uci_key.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {


// A folder that cannot be opened counts as empty. The name check also passes over lock files and
// the temporary files of replace_file, since their names contain a '.'. Sorting gives a fixed
// order, which readdir does not.
std::vector<std::string> names_in(const std::string &dir, bool staged)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        struct stat st;
        if (!uci_valid_type(name) || stat((dir + "/" + name).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || (staged && st.st_size == 0))
            continue;
        names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool has_op(const std::string &word)
{
    return !word.empty() && (word[0] == '-' || word[0] == '|' || word[0] == '+');
}

// The key of a staged statement ("-wireless.main.ssid" gives "wireless.main.ssid").
std::string statement_key(const std::string &word)
{
    size_t start = has_op(word) ? 1 : 0;
    size_t eq = word.find('=', start);
    return word.substr(start, eq == std::string::npos ? std::string::npos : eq - start);
}

// A statement as read back (quotes gone) written as a staged change again.
std::string restage(const std::string &word)
{
    // The value after the first '=' has lost its quotes in tokenizing; uci_change quotes it again,
    // so blanks and line ends in it survive another read.
    size_t eq = word.find('=');
    return uci_change(has_op(word) ? word[0] : '\0', statement_key(word),
                      eq == std::string::npos ? "" : word.substr(eq + 1));
}

}  // namespace

// save_name is the folder as error messages show it, save_dir by default. The initializer reads
// the member save_dir_, as the parameter has been moved from; save_dir_ must therefore be declared
// before save_name_.
uci_store::uci_store(std::string config_dir, std::string save_dir, std::string save_name)
    : config_dir_(std::move(config_dir)), save_dir_(std::move(save_dir)),
      save_name_(save_name.empty() ? save_dir_ : std::move(save_name))
{
}

std::string uci_store::config_path(const std::string &config) const
{
    return config_dir_ + "/" + config;
}

std::string uci_store::save_path(const std::string &config) const
{
    return save_dir_ + "/" + config;
}

// Locks a file of its own because the others get replaced or unlinked, and a lock on those would
// stay with the old file. Waits until the lock is free; readers share it.
uci_store::lock::lock(const uci_store &store, const std::string &config, bool exclusive)
{
    mkdir(store.save_dir_.c_str(), 0700);
    // A configuration name holds no '.', so the lock file never meets a staged file.
    fd_ = open((store.save_path(config) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) < 0 && errno == EINTR) {
        }
}

// Closing releases the lock. The lock file stays, since removing it would let one process lock a
// new file while another still holds the old one.
uci_store::lock::~lock()
{
    if (fd_ >= 0)
        close(fd_);
}

bool uci_store::exists(const std::string &config) const
{
    struct stat st;
    return stat(config_path(config).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> uci_store::configs() const { return names_in(config_dir_, false); }

std::vector<std::string> uci_store::staged_configs() const { return names_in(save_dir_, true); }

std::string uci_store::staged(const std::string &config) const
{
    std::string text;
    read_file(save_path(config), text);
    return text;
}

bool uci_store::load(const std::string &config, uci_config &out, std::string &error) const
{
    std::string text;
    if (!read_file(config_path(config), text)) {
        error = "Entry not found";
        return false;
    }
    if (!uci_parse(text, out, error))
        return false;
    std::vector<uci_statement> changes;
    if (!read_staged(config, changes, error))
        return false;
    // Order matters, as a later change may build on an earlier one, such as an option in a section
    // just added. Changes that no longer fit are passed over by uci_apply.
    for (const auto &change : changes)
        for (const auto &word : change.words)
            uci_apply(out, word);
    return true;
}

bool uci_store::read_staged(const std::string &config, std::vector<uci_statement> &changes,
                            std::string &error) const
{
    // A cut-short write leaves an open quote: the changes are kept for a look, not dropped.
    if (uci_tokenize(staged(config), changes, error))
        return true;
    // Tells the user that the error lies in the staged file and not in the configuration.
    error += " in " + save_name_ + "/" + config;
    return false;
}

// Adds one line at the end and leaves earlier changes alone. Checking that the change makes sense
// is up to the caller, as uci_apply skips an unfit one without a word.
bool uci_store::stage(const std::string &config, const std::string &change) const
{
    mkdir(save_dir_.c_str(), 0700);
    int fd = open(save_path(config).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string line = change + "\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return close(fd) == 0 && ok;
}

bool uci_store::commit(const std::string &config, std::string &error) const
{
    if (staged(config).empty())
        return true;
    uci_config c;
    if (!load(config, c, error))
        return false;
    if (!write_file_atomic(config_path(config), uci_format(c))) {
        error = "I/O error";
        return false;
    }
    unlink(save_path(config).c_str());
    return true;
}

bool uci_store::revert(const std::string &config, const std::string &key,
                       std::string &error) const
{
    std::vector<uci_statement> changes;
    // Reverting a whole configuration drops its staged file, readable or not.
    if (key != config && !read_staged(config, changes, error))
        return false;
    std::string kept;
    for (const auto &change : changes)
        for (const auto &word : change.words) {
            std::string k = statement_key(word);
            if (k != key && k.compare(0, key.size() + 1, key + ".") != 0)
                kept += restage(word) + "\n";
        }
    if (kept.empty() ? unlink(save_path(config).c_str()) == 0 || errno == ENOENT
                     : write_file_atomic(save_path(config), kept))
        return true;
    error = "I/O error";
    return false;
}

// Builds the text that uci_apply reads back; op '\0' means a plain set and gets no prefix. A
// deletion carries no value, so the argument is ignored for '-'.
std::string uci_change(char op, const std::string &key, const std::string &value)
{
    std::string s;
    if (op != '\0')
        s += op;
    s += key;
    if (op != '-')
        s += "=" + shell_quoted(value);
    return s;
}

// Carries out one staged change on the loaded configuration, without reporting those that do not
// apply. "@type[index]" keys are refused because earlier changes can shift the index; cmd_change
// stages the section's resolved name instead.
void uci_apply(uci_config &config, const std::string &statement)
{
    char op = has_op(statement) ? statement[0] : '\0';
    std::string body = op != '\0' ? statement.substr(1) : statement;
    uci_key key;
    if (!uci_parse_key(body, op != '-', key) || !key.has_section() || key.by_type)
        return;
    uci_section *section = config.find(key.section);

    if (op == '+') {
        // The new section is marked anonymous yet keeps its staged name, so later staged changes
        // can find it. An addition for a name already present does nothing.
        if (section == nullptr && uci_valid_type(key.value))
            config.sections.push_back({key.value, key.section, true, {}});
        return;
    }
    if (op == '-') {
        if (section == nullptr)
            return;
        if (!key.has_option()) {
            config.sections.erase(config.sections.begin() + config.index_of(key.section));
            return;
        }
        auto &opts = section->options;
        opts.erase(std::remove_if(opts.begin(), opts.end(),
                                  [&](const uci_option &o) { return o.name == key.option; }),
                   opts.end());
        return;
    }
    if (!key.has_option()) {
        if (!uci_valid_type(key.value))
            return;
        // An existing section changes its type and keeps its options; otherwise a new named
        // section is appended.
        if (section != nullptr)
            section->type = key.value;
        else
            config.sections.push_back({key.value, key.section, false, {}});
        return;
    }
    if (section == nullptr)
        return;
    uci_option *o = section->find(key.option);
    if (o == nullptr) {
        section->options.push_back({key.option, op == '|', {}});
        o = &section->options.back();
    }
    // Unlike a list line after an option line in uci_parse, this keeps the earlier value: option
    // 'a' followed by an added 'b' gives the list a, b.
    if (op == '|') {
        o->list = true;  // an option given more values becomes a list
        o->values.push_back(key.value);
    } else {
        // A plain set replaces a whole list by the one value.
        o->list = false;
        o->values = {key.value};
    }
}
