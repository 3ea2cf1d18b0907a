#include "report_owner.h"

#include "store.h"

#include <cctype>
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

}  // namespace

report_owner_check check_report_owner(command_runner &run, const std::string &serial,
                                      const std::string &sender)
{
    std::vector<char> out(OWNERS_OUTPUT, '\0');
    store_select(run, "satellites", "mac_bh", "serial_no = " + sql_literal(serial), out.data(),
                 OWNERS_OUTPUT);
    report_owner_check check;
    bool rows = false;
    for (const auto &[column, value] : store_fields(out.data())) {
        if (column != "mac_bh")
            continue;
        rows = true;
        if (value.empty()) {
            check.owner = report_owner::unjoined;
            return check;
        }
        if (!same_mac(value, sender)) {
            check.owner = report_owner::other;
            check.other = value;
            return check;
        }
    }
    check.owner = rows ? report_owner::sender : report_owner::no_row;
    return check;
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
