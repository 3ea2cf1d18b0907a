// The soak's own pieces: the plan from the seed, the classification of answers, the daemon
// bands, and the report in its three forms.
#include "soak_check.h"
#include "soak_plan.h"
#include "soak_report.h"
#include "soak_work.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Compares with plain equality, with no tolerance for the share, because equal options must give
// the same plan to the last bit. The cover mark is left out of the comparison, so two plans that
// differ only in it count as the same.
bool same(const std::vector<planned_fault> &a, const std::vector<planned_fault> &b)
{
    // The sizes must match before the loop, which uses the indexes of a on b as well.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].node != b[i].node || a[i].daemon != b[i].daemon ||
            a[i].gap_s != b[i].gap_s || a[i].hold_s != b[i].hold_s || a[i].share != b[i].share)
            return false;
    return true;
}

}  // namespace

TEST(SoakPlan, TheSeedFixesTheFaults)
{
    soak_options o;
    o.satellites = 16;
    o.minutes = 30;
    o.seed = 42;
    // This plan is drawn with seed 42 and kept. The later change of o.seed does not touch it, so
    // the limits below are checked on the plan of seed 42.
    auto plan = plan_faults(o);
    EXPECT_TRUE(same(plan, plan_faults(o)));
    // A known first value, so that the sequence is the same on every host and library.
    EXPECT_EQ(soak_random(0).next(), 0xe220a8397b1dcdafULL);
    o.seed = 43;
    EXPECT_FALSE(same(plan, plan_faults(o)));
    // Enough faults for the time, every kind among them, each within its limits.
    ASSERT_GE(plan.size(), 30u * 60 / 40);
    std::set<fault_kind> kinds;
    for (size_t i = 0; i < plan.size(); ++i) {
        const planned_fault &f = plan[i];
        kinds.insert(f.kind);
        // With the default options the opening is one entry for each known kind. Those entries
        // alone carry the cover mark and the short gaps of 2 to under 5 s; every later entry waits
        // 15 to under 35 s.
        bool opening = i < std::size(all_fault_kinds);
        EXPECT_EQ(f.cover, opening) << i;
        EXPECT_GE(f.gap_s, opening ? 2 : 15);
        EXPECT_LT(f.gap_s, opening ? 5 : 35);
        EXPECT_GE(f.hold_s, 2);
        EXPECT_LT(f.hold_s, 8);
        EXPECT_GE(f.share, 0.3);
        // Node 0 is the central node and 1 to 16 are the satellites, so the number of satellites
        // is itself a valid node.
        EXPECT_LE(f.node, 16);
        // The daemon is an index into the list of the node's own role, so the bound must come from
        // node_daemons with the same role. A negative index fails here too, since the cast turns
        // it into a huge number.
        EXPECT_LT(static_cast<size_t>(f.daemon), node_daemons(f.node == 0).size());
        if (f.kind == fault_kind::dblock || f.kind == fault_kind::redis) {
            EXPECT_EQ(f.node, 0);
        }
        // An idle fault needs a node that work can leave alone: a satellite.
        if (f.kind == fault_kind::idle) {
            EXPECT_GE(f.node, 1);
        }
    }
    // The set drops repeats, so equal sizes mean that no kind is absent from the plan.
    EXPECT_EQ(kinds.size(), std::size(all_fault_kinds));
    // The work gets a seed derived from the run's seed, and the derivation must not hand the same
    // number back.
    EXPECT_NE(work_seed(42), 42u);
}

TEST(SoakPlan, EveryKindComesFirst)
{
    struct row {
        double minutes;
        std::vector<fault_kind> kinds;
        // The mark expected on the whole opening. The full list has it at 2 and 15 minutes but not
        // at 1, and the three kinds at half a minute lack it too. The opening itself is still
        // planned in those short runs: each kind comes once and first, whatever the mark says.
        bool cover;
    } rows[] = {
        {2, {std::begin(all_fault_kinds), std::end(all_fault_kinds)}, true},
        {15, {std::begin(all_fault_kinds), std::end(all_fault_kinds)}, true},
        {2, {fault_kind::kill, fault_kind::reboot}, true},
        {1, {std::begin(all_fault_kinds), std::end(all_fault_kinds)}, false},
        {0.5, {fault_kind::stop, fault_kind::loss, fault_kind::redis}, false},
    };
    for (const auto &row : rows) {
        // Gathers the opening's order under each of the eight seeds; equal orders fall together,
        // so the size is the number of different orders seen.
        std::set<std::vector<fault_kind>> orders;
        for (uint64_t seed : {1ULL, 2ULL, 7ULL, 31337ULL, 20261284ULL, 0ULL, 99ULL, 123456789ULL}) {
            soak_options o;
            o.minutes = row.minutes;
            o.seed = seed;
            o.faults = row.kinds;
            auto plan = plan_faults(o);
            // Must stop the test on failure, because the next loop reads plan[i] for each of the
            // row's kinds.
            ASSERT_GE(plan.size(), row.kinds.size()) << seed;
            std::vector<fault_kind> opening;
            double opening_s = 0;
            for (size_t i = 0; i < row.kinds.size(); ++i) {
                opening.push_back(plan[i].kind);
                opening_s += plan[i].gap_s;
                EXPECT_EQ(plan[i].cover, row.cover) << seed << " " << i;
            }
            // Each kind once, within the first minute's gaps.
            EXPECT_EQ(std::multiset<fault_kind>(opening.begin(), opening.end()),
                      std::multiset<fault_kind>(row.kinds.begin(), row.kinds.end()))
                << seed;
            // Each opening gap is under 5 s, so the sum stays under 5 s per kind: under 10 s for
            // the row with two kinds, under 15 s for the row with three. Only gaps are added; the
            // time a fault is held does not count here.
            EXPECT_LT(opening_s, 5.0 * static_cast<double>(row.kinds.size())) << seed;
            for (size_t i = row.kinds.size(); i < plan.size(); ++i) {
                EXPECT_FALSE(plan[i].cover);
                EXPECT_GE(plan[i].gap_s, 15);
            }
            orders.insert(opening);
        }
        // The order is drawn from the seed, not fixed.
        if (row.kinds.size() > 2) {
            EXPECT_GT(orders.size(), 1u);
        }
    }
}

TEST(SoakPlan, FaultLists)
{
    std::vector<fault_kind> kinds;
    std::string error;
    // A repeated name is dropped and the first place it had is kept, so three names give two
    // kinds.
    ASSERT_TRUE(parse_fault_list("kill,reboot,kill", kinds, error));
    EXPECT_EQ(kinds, (std::vector<fault_kind>{fault_kind::kill, fault_kind::reboot}));
    // The same vector is passed again while it still holds kill and reboot. The parser has to
    // replace its contents; appending would leave those two in front of the full list.
    ASSERT_TRUE(parse_fault_list("all", kinds, error));
    EXPECT_EQ(kinds, (std::vector<fault_kind>(std::begin(all_fault_kinds), std::end(all_fault_kinds))));
    ASSERT_TRUE(parse_fault_list("idle", kinds, error));
    EXPECT_EQ(kinds, std::vector<fault_kind>{fault_kind::idle});
    ASSERT_TRUE(parse_fault_list("none", kinds, error));
    EXPECT_TRUE(kinds.empty());
    // An empty list of faults means a run without faults. It must not be read as a missing choice
    // and replaced by all kinds.
    soak_options o;
    o.faults = kinds;
    EXPECT_TRUE(plan_faults(o).empty());
    // One bad item refuses the whole list, even after a good one: an empty item between commas, an
    // unknown word, or a known word in the wrong case. Each refusal comes with an error text.
    for (const char *bad : {"", "kill,,stop", "crash", "kill,Stop"}) {
        EXPECT_FALSE(parse_fault_list(bad, kinds, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(SoakAnswers, SingleCommands)
{
    struct row {
        const char *out;
        int status;
        answer_kind want;
    } rows[] = {
        {"soak-c1-ab\n", 3, answer_kind::exact},
        {"Timeout\n", 255, answer_kind::timeout},
        {"", 143, answer_kind::cut_off},
        {"soak-c1-ab\n", 0, answer_kind::wrong},     // the status of another command
        {"soak-c2-cd\n", 3, answer_kind::wrong},     // the output of another request
        {"soak-c1-ab", 3, answer_kind::wrong},       // without its line feed
        {"", 3, answer_kind::wrong},                 // nothing, yet a status
        {"Timeout\n", 3, answer_kind::wrong},
        {"soak-c1-ab\nsoak-c1-ab\n", 3, answer_kind::wrong},
    };
    // The expected text is passed without its line feed and the classifier wants the line feed in
    // the output, which is why the row that lacks it is wrong. Text and status are judged
    // together: "Timeout" counts as a timeout with 255 but is wrong with 3.
    for (const auto &r : rows)
        EXPECT_EQ(classify_answer(r.out, r.status, "soak-c1-ab", 3), r.want) << r.out << " " << r.status;
}

TEST(SoakAnswers, Broadcasts)
{
    struct row {
        const char *out;
        int status;
        answer_kind want;
        size_t answered;
    } rows[] = {
        {"\n\n\n", 5, answer_kind::exact, 3},
        {"\nTimeout\n", 255, answer_kind::timeout, 1},
        {"Timeout\n\n", 5, answer_kind::timeout, 1},
        {"\n\n", 0, answer_kind::wrong, 2},          // the status of another command
        {"\nTimeout\n", 5, answer_kind::wrong, 1},   // the last one timed out: 255
        {"\nsoak\n", 5, answer_kind::wrong, 1},      // output, though only a status was asked
        {"\n\n\n\n\n", 5, answer_kind::wrong, 5},    // more replies than satellites
        {"", 0, answer_kind::exact, 0},              // nobody at status 3
        {"\n", 143, answer_kind::cut_off, 1},
    };
    // The arguments 5 and 4 are the status the broadcast asks for and the number of satellites. A
    // blank line is one satellite's reply, and fewer than four are accepted: three blank lines
    // with status 5 are exact. The status belongs to the last reply, so a Timeout line first goes
    // with 5 and a Timeout line last goes with 255.
    for (const auto &r : rows) {
        // No row expects 99, so a classifier that leaves the count unset is noticed.
        size_t answered = 99;
        EXPECT_EQ(classify_broadcast(r.out, r.status, 5, 4, answered), r.want) << r.out << " " << r.status;
        // The count is compared in every row but the one with five replies from four satellites,
        // where only the verdict matters.
        if (r.want != answer_kind::wrong || r.answered != 5) {
            EXPECT_EQ(answered, r.answered) << r.out;
        }
    }
}

TEST(SoakBands, GrowthAfterTheFirstMinuteBreaksTheBand)
{
    std::vector<daemon_sample> samples;
    // A relay that holds steady, a reactor that leaks descriptors, a reporter that grows in
    // memory, and a hyd that only lived 30 s (no baseline, no check).
    for (int t = 0; t <= 180; t += 10) {
        // The fields are time, node, daemon, pid, memory in KiB and open descriptors. The relay
        // only moves between 3200 and 3210 KiB at these looks, far inside its band.
        samples.push_back({100.0 + t, "sat1", "hivo_relay", 10, 3200 + (t % 20), 8});
        // From t = 130 the reactor has 13 descriptors against 4 at the start. That is 9 more, one
        // beyond the 8 allowed.
        samples.push_back({100.0 + t, "sat1", "hivo_reactor", 11, 3700, 4 + (t > 120 ? 9 : 0)});
        // From t = 160 the reporter is at 7200 KiB. Its limit is 4000 + 1000 + 2048 = 7048 KiB, so
        // it is out by 152.
        samples.push_back({100.0 + t, "sat2", "node_reporter", 12, 4000 + (t > 150 ? 3200 : 0), 3});
        if (t < 30)
            samples.push_back({100.0 + t, "sat2", "hyd", 13, 90000 * (t + 1), 100 * t});
    }
    std::vector<soak_breach> breaches;
    // The second argument is the time the work began, on the same clock as the samples, whose
    // first look is at 100.
    auto bands = daemon_bands(samples, 100, breaches);
    ASSERT_EQ(bands.size(), 4u);
    // Keyed by daemon name alone, which is enough here because no name occurs on two nodes or
    // under two pids.
    std::map<std::string, daemon_band> by;
    for (const auto &b : bands)
        by[b.comm] = b;
    EXPECT_TRUE(by["hivo_relay"].held);
    EXPECT_FALSE(by["hivo_reactor"].held);
    EXPECT_FALSE(by["node_reporter"].held);
    // The hyd that lived 30 s went from 0 to 2000 descriptors: out of its band from the first
    // look on, and above the ceiling.
    EXPECT_FALSE(by["hyd"].held);
    EXPECT_EQ(by["hivo_reactor"].base_fds, 4);
    EXPECT_EQ(by["hivo_reactor"].max_fds, 13);
    ASSERT_EQ(breaches.size(), 3u);  // one line per process, however long it stays out
    for (const auto &b : breaches)
        EXPECT_EQ(b.invariant, "bands");
    // Within: a quarter more memory and 2 MiB, 8 descriptors.
    daemon_sample base{0, "n", "d", 1, 4000, 10};
    // The limits belong to the band: 4000 + 4000 / 4 + 2048 = 7048 KiB and 10 + 8 = 18 descriptors
    // pass together. The two checks after it go one step over in one quantity each, which shows
    // that either alone breaks the band.
    EXPECT_FALSE(outside_band(base, {0, "n", "d", 1, 4000 + 1000 + 2048, 18}));
    EXPECT_TRUE(outside_band(base, {0, "n", "d", 1, 4000 + 1000 + 2049, 10}));
    EXPECT_TRUE(outside_band(base, {0, "n", "d", 1, 4000, 19}));
}

TEST(SoakBands, TheBandsStartAtTheFirstLookBelowACeiling)
{
    // Recorded looks every 2 s for 90 s of work from t = 100, one process per case.
    struct row {
        const char *what;
        std::string comm;
        std::function<daemon_sample(int t)> at;  // t: seconds since the first look
        bool held;
        // A piece of the breach text that tells which rule was broken: the ceiling, growth since
        // the first look, or growth after the first minute. It is read only for rows that do not
        // hold.
        const char *named;
    } rows[] = {
        {"a steady reactor", "hivo_reactor", [](int t) { return daemon_sample{0, "", "", 0, 3700 + t % 7, 4 + t % 3}; },
         true, ""},
        {"a reactor already at 192 descriptors at its first look", "hivo_reactor",
         [](int) { return daemon_sample{0, "", "", 0, 3700, 192}; }, false, "the ceiling of hivo_reactor is"},
        {"a reactor leaking a descriptor per look within its first minute", "hivo_reactor",
         [](int t) { return daemon_sample{0, "", "", 0, 3700, 4 + t / 2}; }, false, "at its first look 4 descriptors"},
        {"a relay whose memory grows while it warms up, then holds", "hivo_relay",
         [](int t) { return daemon_sample{0, "", "", 0, t < 30 ? 1500 + 60 * t : 3300, 8}; }, true, ""},
        {"a relay whose memory grows after its first minute", "hivo_relay",
         [](int t) { return daemon_sample{0, "", "", 0, t < 70 ? 3300 : 9000, 8}; }, false, "after its first minute"},
        {"a reporter above the memory ceiling from the start", "node_reporter",
         [](int) { return daemon_sample{0, "", "", 0, 200 << 10, 3}; }, false, "the ceiling of node_reporter is"},
        {"Redis at 100 descriptors: within its own ceiling", "redis-server",
         [](int t) { return daemon_sample{0, "", "", 0, 12600, 100 + (t > 40)}; }, true, ""},
    };
    for (const auto &row : rows) {
        std::vector<daemon_sample> samples;
        // The looks go on to t = 90 so that growth after the first minute can show: the relay's
        // jump at t = 70 goes to 9000 KiB, over 3300 + 825 + 2048 = 6173. The leaking reactor is
        // out much sooner, with 13 descriptors at t = 18 against a limit of 4 + 8 = 12.
        for (int t = 0; t <= 90; t += 2) {
            // The row's function sets only memory and descriptors; time, node, name and pid are
            // filled in below. The pid stays the same for all looks, so they form one process and
            // one band.
            daemon_sample s = row.at(t);
            s.t = 100.0 + t;
            s.node = "sat1";
            s.comm = row.comm;
            s.pid = 77;
            samples.push_back(s);
        }
        std::vector<soak_breach> breaches;
        auto bands = daemon_bands(samples, 100, breaches);
        ASSERT_EQ(bands.size(), 1u) << row.what;
        EXPECT_EQ(bands[0].held, row.held) << row.what;
        ASSERT_EQ(breaches.size(), row.held ? 0u : 1u) << row.what;
        if (!row.held) {
            EXPECT_NE(breaches[0].seen.find(row.named), std::string::npos) << row.what << ": " << breaches[0].seen;
            EXPECT_NE(breaches[0].seen.find("sat1 " + row.comm + " (pid 77)"), std::string::npos) << breaches[0].seen;
        }
    }
}

TEST(SoakReport, TableJsonAndPictureSayTheSame)
{
    soak_result r;
    r.options.satellites = 4;
    r.options.seed = 7;
    // The times in the result are absolute, and the reports count from the start of the work: the
    // breach at 1110 is printed as 110.0 s and the fault at 1080 as 80.0 s.
    r.work_started = 1000;
    r.work_ended = 1120;
    r.started = 990;
    r.ended = 1200;
    injected_fault f;
    f.plan.kind = fault_kind::kill;
    f.at = 1010;
    f.ended = 1010;
    f.recovered = 1022.5;
    f.target = "sat2 hyd (pid 77)";
    r.faults.push_back(f);
    // A copy of the first fault, so its recovery time has to be set back to 0, which stands for
    // not recovered. The markup characters in its target are there for the escaping check on the
    // picture.
    injected_fault g = f;
    g.plan.kind = fault_kind::reboot;
    g.at = g.ended = 1050;
    g.recovered = 0;
    g.target = "sat<1> & \"x\"";
    g.missing = "sat1 hivo_relay not running";
    r.faults.push_back(g);
    // Copied from the first fault and not from the second, so it does not inherit the text about
    // the missing relay.
    injected_fault h = f;
    h.plan.kind = fault_kind::redis;
    h.at = h.ended = 1080;
    h.recovered = 0;
    h.skipped = true;
    h.why_skipped = "no redis-server was running";
    r.faults.push_back(h);
    r.counts.commands = 12;
    r.counts.exact = 10;
    r.counts.timeouts = 2;
    // Two looks at one process, so that the picture has a line to draw.
    r.samples = {{1001, "sat1", "hyd", 5, 4000, 10}, {1003, "sat1", "hyd", 5, 4100, 10}};
    // The breach's invariant name decides which entry turns false in the JSON: recovery is broken
    // while answers still holds.
    r.breaches.push_back({1110, "recovery", "reboot sat1: not whole"});

    std::string table = render_soak_table(r);
    EXPECT_NE(table.find("INVARIANTS BROKEN"), std::string::npos);
    EXPECT_NE(table.find("12.5"), std::string::npos);  // the slowest recovery
    EXPECT_NE(table.find("[110.0 s] recovery: reboot sat1"), std::string::npos);
    EXPECT_NE(table.find("seed 7"), std::string::npos);
    EXPECT_NE(table.find("skipped: redis at 80.0 s: no redis-server was running"), std::string::npos) << table;

    Json::Value j;
    std::istringstream in(render_soak_json(r));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &j, nullptr));
    EXPECT_FALSE(j["held"].asBool());
    EXPECT_EQ(j["seed"].asUInt64(), 7u);
    EXPECT_EQ(j["faults_by_kind"]["kill"]["recovered"].asInt(), 1);
    EXPECT_DOUBLE_EQ(j["faults_by_kind"]["kill"]["slowest_recovery_seconds"].asDouble(), 12.5);
    EXPECT_EQ(j["faults_by_kind"]["reboot"]["recovered"].asInt(), 0);
    EXPECT_EQ(j["faults"][1]["missing"].asString(), "sat1 hivo_relay not running");
    EXPECT_EQ(j["faults"][2]["why_skipped"].asString(), "no redis-server was running");
    EXPECT_FALSE(j["faults"][0].isMember("why_skipped"));
    EXPECT_FALSE(j["invariants"]["recovery"].asBool());
    EXPECT_TRUE(j["invariants"]["answers"].asBool());
    EXPECT_EQ(j["work"]["exact"].asInt(), 10);
    ASSERT_EQ(j["broken"].size(), 1u);

    std::string svg = render_soak_svg(r);
    // A search from the back that may start only at position 0 is a test for the prefix.
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    EXPECT_NE(svg.find("sat&lt;1&gt; &amp; &quot;x&quot;"), std::string::npos);
    // The escaped form alone would not be enough: this also catches a second place that writes the
    // target as it is.
    EXPECT_EQ(svg.find("sat<1>"), std::string::npos);
    EXPECT_NE(svg.find("kill sat2 hyd"), std::string::npos);
}

TEST(SoakReport, AnIdleFaultRecoversWithItsNewReactorAndTheFirstOrder)
{
    soak_result r;
    r.options.satellites = 2;
    r.options.plant = "blind-watchdog";
    r.work_started = 1000;
    r.work_ended = 1120;
    injected_fault back;
    back.plan.kind = fault_kind::idle;
    back.plan.node = 1;
    back.at = 1010;
    back.reactor_back = 1028.2;   // the new reactor
    back.ended = 1044.5;          // the first order after the bound answered
    back.recovered = 1045;
    back.target = "sat1 hivo_reactor (pid 70), idle";
    r.faults.push_back(back);
    // The copy keeps a nonzero recovery time, since the mesh did become whole again. The 0 in
    // reactor_back and the text in broken are what mark the idle recovery as failed.
    injected_fault blind = back;  // no new reactor, the first order lost; whole again later
    blind.at = 1060;
    blind.reactor_back = 0;
    blind.ended = 1102;
    blind.recovered = 1118;
    blind.broken = "no new hivo_reactor within 34 s of the kill; the first order after the bound got \"Timeout\"";
    r.faults.push_back(blind);

    // The idle recovery counts from the kill to the new reactor, not from the first order.
    EXPECT_NEAR(recovery_seconds(back), 18.2, 1e-9);
    // A failed idle recovery gives 0, not the 16 s between its end at 1102 and the whole mesh at
    // 1118.
    EXPECT_EQ(recovery_seconds(blind), 0);
    injected_fault kill = back;
    kill.plan.kind = fault_kind::kill;
    // With the same times but another kind, the count runs from the end of the fault to the whole
    // mesh: 1045 - 1044.5 = 0.5 s.
    EXPECT_NEAR(recovery_seconds(kill), 0.5, 1e-9);

    Json::Value j;
    std::istringstream in(render_soak_json(r));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &j, nullptr));
    EXPECT_EQ(j["planted"].asString(), "blind-watchdog");
    EXPECT_DOUBLE_EQ(j["idle_bound_seconds"].asDouble(), IDLE_BOUND_S);
    EXPECT_EQ(j["faults_by_kind"]["idle"]["injected"].asInt(), 2);
    // Whole again after it, but its own recovery failed: not recovered.
    EXPECT_EQ(j["faults_by_kind"]["idle"]["recovered"].asInt(), 1);
    // Only the fault that recovered counts for the slowest. A tolerance is needed because 28.2 and
    // 18.2 have no exact binary form, unlike the 12.5 of the test above.
    EXPECT_NEAR(j["faults_by_kind"]["idle"]["slowest_recovery_seconds"].asDouble(), 18.2, 1e-9);
    EXPECT_NEAR(j["faults"][0]["new_reactor_after"].asDouble(), 18.2, 1e-9);
    // The key is left out for a failed recovery, so a reader cannot take a 0 for an instant one.
    EXPECT_FALSE(j["faults"][1].isMember("recovery_seconds"));
    // The same JSON key carries the text of a broken idle recovery here and that of a daemon not
    // running in the test above.
    EXPECT_EQ(j["faults"][1]["missing"].asString(), blind.broken);
    std::string table = render_soak_table(r);
    EXPECT_NE(table.find("Planted fault: blind-watchdog"), std::string::npos) << table;
    // The match includes the column spacing, so a change to the table's widths has to be made here
    // as well.
    EXPECT_NE(table.find("idle    2         1          18.2"), std::string::npos) << table;
}

TEST(SoakAnswers, WhatRanAgainstWhatCameBack)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "soak-runs-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so the path is copied only
    // after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    std::string dir = tmpl;
    mesh_state mesh;
    mesh.dir = dir;
    for (int i = 0; i <= 2; ++i) {
        mesh_node n{plan_node(i), dir + "/" + node_name(i)};
        std::filesystem::create_directories(n.root);
        mesh.nodes.push_back(n);
    }
    // Each line is one run of the request with that id on that node. The temporary stream is
    // closed at the end of the statement, so the file is complete before check_runs reads it.
    std::ofstream(dir + "/sat1/soak-runs") << "c1\nc3\nc3\nb5\nc8\n";
    std::ofstream(dir + "/sat2/soak-runs") << "c4\nb6\nb6\nc8\n";
    auto req = [](const char *id, const char *node, answer_kind a, size_t answered, double at) {
        soak_request r;
        r.id = id;
        r.node = node;
        // An empty node name is how a request here says that it went to all satellites.
        r.broadcast = *node == '\0';
        r.answer = a;
        r.answered = answered;
        r.sent = at;
        r.done = at + 1;
        return r;
    };
    std::vector<soak_request> requests = {
        req("c1", "sat1", answer_kind::exact, 1, 10),    // fine
        req("c2", "sat1", answer_kind::exact, 1, 20),    // an answer for a command that never ran
        req("c3", "sat1", answer_kind::timeout, 0, 30),  // ran twice
        req("c4", "sat1", answer_kind::timeout, 0, 40),  // ran on another node
        req("b5", "", answer_kind::exact, 2, 50),        // two results, one node ran it
        req("b6", "", answer_kind::timeout, 0, 60),      // twice on one node
        req("c7", "sat2", answer_kind::cut_off, 0, 70),  // cut off with no fault on the central node
        req("c8", "sat2", answer_kind::cut_off, 0, 80),  // cut off while the central node rebooted... but ran on sat1 too
        req("c9", "sat2", answer_kind::cut_off, 0, 90),  // cut off while the central node rebooted: fine
    };
    injected_fault reboot;
    reboot.plan.kind = fault_kind::reboot;
    reboot.plan.node = 0;
    reboot.at = 79;
    reboot.ended = 85;
    reboot.recovered = 95;
    // This window, from 65 to 75, covers c7 at 70, but it is on satellite 1. Only a fault on the
    // central node excuses a cut-off answer, so c7 stays a breach. The central reboot runs until
    // its recovery at 95, not just its end at 85, and so excuses c9 at 90.
    injected_fault elsewhere = reboot;
    elsewhere.plan.node = 1;
    elsewhere.at = 65;
    elsewhere.recovered = 75;
    std::vector<soak_breach> breaches;
    check_runs(mesh, requests, {reboot, elsewhere}, 60, breaches);
    // A multiset, because c3, c4 and b6 each break two rules and a set would hide the second
    // breach.
    std::multiset<std::string> ids;
    for (const auto &b : breaches) {
        EXPECT_EQ(b.invariant, "answers");
        // The id is the text up to the first space, so it keeps the colon in messages that put one
        // right after it, as with c2 and b5.
        ids.insert(b.seen.substr(0, b.seen.find(' ')));
    }
    // c3, c4 and b6 also timed out with no fault near them (the reboot of sat1 came later).
    EXPECT_EQ(ids, (std::multiset<std::string>{"c2:", "c3", "c3", "c4", "c4", "b5:", "b6", "b6", "c7", "c8"}))
        << breaches.size();
    // Reached on failed checks too, because only EXPECT is used once the directory exists. An
    // ASSERT added in between would return early and leave the directory behind.
    std::filesystem::remove_all(dir);
}
