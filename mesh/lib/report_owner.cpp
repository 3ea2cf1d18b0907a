#include "report_owner.h"

#include "store.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Room for the backhaul MAC of far more rows than one serial selects.
constexpr unsigned OWNERS_OUTPUT = 4096;

bool same_mac(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The backhaul MACs of the rows of one serial, judged for `sender`.
report_owner_check judge(const std::vector<std::string> &owners, const std::string &sender)
{
    report_owner_check check;
    for (const auto &owner : owners) {
        if (owner.empty()) {
            check.owner = report_owner::unjoined;
            return check;
        }
        if (!same_mac(owner, sender)) {
            check.owner = report_owner::other;
            check.other = owner;
            return check;
        }
    }
    check.owner = owners.empty() ? report_owner::no_row : report_owner::sender;
    return check;
}

// Room for the serial and backhaul MAC of every row of a large mesh.
constexpr unsigned ROWS_OUTPUT = 64 * 1024;
// How long a copy of the rows may refuse a report, and how often a refusal reads them again.
constexpr auto COPY_LIFE = std::chrono::seconds(1);

}  // namespace

report_owner_check check_report_owner(command_runner &run, const std::string &serial,
                                      const std::string &sender)
{
    std::vector<char> out(OWNERS_OUTPUT, '\0');
    store_select(run, "satellites", "mac_bh", "serial_no = " + sql_literal(serial), out.data(),
                 OWNERS_OUTPUT);
    std::vector<std::string> owners;
    for (const auto &[column, value] : store_fields(out.data()))
        if (column == "mac_bh")
            owners.push_back(value);
    return judge(owners, sender);
}

report_owner_check report_owner_view::check(command_runner &run, const std::string &serial,
                                            const std::string &sender)
{
    auto now = std::chrono::steady_clock::now();
    bool fresh = loaded_ && now - at_ < COPY_LIFE;
    if (fresh) {
        std::vector<std::string> owners;
        for (const auto &[row_serial, owner] : rows_)
            if (row_serial == serial)
                owners.push_back(owner);
        report_owner_check copy = judge(owners, sender);
        if (copy.owner != report_owner::sender)
            return copy;
    }
    report_owner_check exact = check_report_owner(run, serial, sender);
    if (exact.owner != report_owner::sender && !fresh)
        reload(run);
    return exact;
}

void report_owner_view::reload(command_runner &run)
{
    std::vector<char> out(ROWS_OUTPUT, '\0');
    rows_.clear();
    loaded_ = false;
    // A copy cut short would refuse the rows it lost: then there is none.
    if (store_select(run, "satellites", "serial_no,mac_bh", "", out.data(), ROWS_OUTPUT) != 0 ||
        std::strlen(out.data()) >= ROWS_OUTPUT - 1)
        return;
    std::string serial;
    for (const auto &[column, value] : store_fields(out.data())) {
        if (column == "serial_no")
            serial = value;
        else if (column == "mac_bh")
            rows_.emplace_back(serial, value);
    }
    loaded_ = true;
    at_ = std::chrono::steady_clock::now();
}

std::string report_owner_refusal(const report_owner_check &check, const std::string &serial)
{
    switch (check.owner) {
    case report_owner::sender:
        return "";
    case report_owner::no_row:
        return "no satellite row has serial " + serial;
    case report_owner::unjoined:
        return "the row of " + serial + " has no backhaul MAC (its node has not joined)";
    case report_owner::other:
        return "the row of " + serial + " belongs to " + check.other;
    }
    return "";
}
