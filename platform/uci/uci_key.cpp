/*
 * Reads a command-line or staged key into its parts and finds the section it means. Parsing checks
 * the spelling alone; uci_resolve needs the loaded configuration, since an index such as -1
 * depends on which sections exist at that moment.
 */
#include "uci_key.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

// Keeps empty pieces, so "a..b" gives "a", "" and "b" and the caller can refuse it. Empty text
// gives one empty piece, so parts[0] exists in any case.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

// "@type[index]" into its type and index.
bool parse_type_ref(std::string_view ref, uci_key &key)
{
    size_t open = ref.find('[');
    if (ref.size() < 4 || ref.front() != '@' || open == std::string_view::npos || ref.back() != ']')
        return false;
    // For "@lan[-1]" the bracket is at 4 and the size is 8: the type is 3 characters from 1, the
    // number 8 - 4 - 2 = 2 characters from 5.
    std::string type(ref.substr(1, open - 1));
    std::string number(ref.substr(open + 1, ref.size() - open - 2));
    if (!uci_valid_type(type) || number.empty())
        return false;
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old value must
    // be reset first.
    errno = 0;
    long index = std::strtol(number.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || index < INT_MIN || index > INT_MAX)
        return false;
    key.section = type;
    key.by_type = true;
    key.index = static_cast<int>(index);
    return true;
}

}  // namespace

bool uci_parse_key(std::string_view text, bool with_value, uci_key &key)
{
    key = uci_key();
    if (with_value) {
        // Cutting at the first '=' before splitting at dots lets the value hold both:
        // "net.lan.x=1.2=3" has the value "1.2=3". Without '=' parsing still succeeds and
        // has_value stays false, which the caller must check.
        size_t eq = text.find('=');
        if (eq != std::string_view::npos) {
            key.has_value = true;
            key.value = std::string(text.substr(eq + 1));
            text = text.substr(0, eq);
        }
    }
    std::vector<std::string_view> parts = split_dots(text);
    if (parts.size() > 3 || !uci_valid_type(parts[0]))
        return false;
    key.config = std::string(parts[0]);
    if (parts.size() >= 2) {
        if (parts[1].empty())
            return false;
        if (parts[1].front() == '@') {
            if (!parse_type_ref(parts[1], key))
                return false;
        } else if (uci_valid_name(parts[1])) {
            key.section = std::string(parts[1]);
        } else {
            return false;
        }
    }
    if (parts.size() == 3) {
        if (!uci_valid_name(parts[2]))
            return false;
        key.option = std::string(parts[2]);
    }
    return true;
}

int uci_resolve(const uci_config &config, const uci_key &key)
{
    if (!key.has_section())
        return -1;
    if (!key.by_type)
        return config.index_of(key.section);
    std::vector<int> of_type;
    for (size_t i = 0; i < config.sections.size(); ++i)
        if (config.sections[i].type == key.section)
            of_type.push_back(static_cast<int>(i));
    long n = static_cast<long>(of_type.size());
    // With sections of the type at 0, 2 and 5, index -1 becomes 3 - 1 = 2 and gives position 5;
    // index -4 becomes -1 and finds nothing.
    long at = key.index < 0 ? n + key.index : key.index;
    if (at < 0 || at >= n)
        return -1;
    return of_type[static_cast<size_t>(at)];
}
