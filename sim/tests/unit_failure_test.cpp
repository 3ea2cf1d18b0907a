// What a failed scenario step shows: the command's own messages and the telling log lines.
#include "scenario_failure.h"

#include <gtest/gtest.h>

namespace {

// The number in angle brackets is the syslog priority, facility times 8 plus severity: 14 is
// 1*8+6, informational. The excerpts expected below put this line and the relay's ahead of other
// informational ones.
const std::string reactor = "Jan  3 16:58:05.606 <14> hivo_reactor[42]: [hivo_reactor] [I] read_identity:29 Role is init";
const std::string relay = "Jan  3 16:58:05.570 <14> hivo_relay[41]: [hivo_relay] [I] open:100 Holding at most 256";
const std::string error = "Jan  3 16:58:06.000 <11> hivo_reactor[42]: [hivo_reactor] [E] handle:12 Bad record";
// Both this line and the next have severity 3, error: 11 is 1*8+3 and 3 is 0*8+3. The next carries
// no [E], so its priority has to mark it.
const std::string other_error = "Jan  3 16:58:07.000 <3> radio_apply[50]: cannot apply";
const std::string hyd = "Jan  3 16:58:05.000 <14> hyd[40]: son ready";
const std::string by_path = "Jan  3 16:58:05.762 <14> /tmp/m/cap/bin/hivo_send[43]: [hivo_send] [I] sent";
// The number makes each report distinct, so a case can tell which ones were kept.
std::string report(int i)
{
    return "Jan  3 16:58:17.222 <14> node_reporter[48]: [hivo_message] [I] hivo_sendto:211 Send msg to: "
           "02:5E:00:10:00:03, ftype: 0, atype: " + std::to_string(i);
}

}  // namespace

TEST(ScenarioFailure, LogExcerptPutsTellingLinesFirst)
{
    struct excerpt_case {
        const char *what;
        std::vector<std::string> lines;
        size_t max;
        std::vector<std::string> shown;
        size_t left_out;
    };
    // Room is given out group by group, and each group keeps its input order. With seven lines and
    // a max of 4, relay and reactor take two places and hyd the third; only the newest report fits
    // the last, so 3 are left out.
    const std::vector<excerpt_case> cases = {
        {"empty", {}, 12, {}, 0},
        {"errors, then daemons, then the rest, reports last",
         {report(4), hyd, relay, report(5), reactor, error, by_path, other_error, report(6)},
         12,
         {error, other_error, relay, reactor, hyd, by_path, report(4), report(5), report(6)},
         0},
        {"routine reports dropped first, the latest of a group kept",
         {report(1), relay, report(2), reactor, report(3), hyd, report(4)},
         4,
         {relay, reactor, hyd, report(4)},
         3},
        {"a group larger than the room keeps its latest lines",
         {relay, reactor, relay, reactor, error},
         3,
         {error, relay, reactor},
         2},
        {"nothing but reports", {report(1), report(2), report(3)}, 2, {report(2), report(3)}, 1},
        {"lines without a record form are kept with the others", {"garbage", reactor}, 5, {reactor, "garbage"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // No case expects 99, so a call that never sets the count fails even where 0 is due.
        size_t left_out = 99;
        EXPECT_EQ(log_excerpt(c.lines, c.max, left_out), c.shown);
        EXPECT_EQ(left_out, c.left_out);
    }
}

TEST(ScenarioFailure, CommandFailureQuotesItsMessages)
{
    EXPECT_EQ(command_failure(1, "meshsim: sat1 is not a satellite (meshsim join makes the new nodes satellites)\n"),
              "it failed with exit status 1: meshsim: sat1 is not a satellite (meshsim join makes the new nodes "
              "satellites)");
    // The blank line is dropped and adds no empty part between the separators.
    EXPECT_EQ(command_failure(1, "first\n\nsecond\n"), "it failed with exit status 1: first; second");
    EXPECT_EQ(command_failure(2, ""), "it failed with exit status 2 and printed no message");
}
