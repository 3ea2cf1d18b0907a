// A "Timeout" answer of the soak's work is right only when a fault window overlaps it or the
// air did not carry a frame of it. The checker over made-up cases and over recorded runs: the
// soak's JSON report and a cut of the air's trace of the same run (the frames' bytes left out).
#include "soak_check.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string records = fs::path(__FILE__).parent_path().string() + "/soak_records/";

std::vector<soak_node> three_nodes()
{
    return {{"cap", "02:5E:00:10:00:03"}, {"sat1", "02:5E:00:11:00:03"}, {"sat2", "02:5E:00:12:00:03"}};
}

injected_fault fault(fault_kind kind, int node, double at, double ended, double recovered, bool skipped = false)
{
    injected_fault f;
    f.plan.kind = kind;
    f.plan.node = node;
    f.at = at;
    f.ended = ended;
    f.recovered = recovered;
    f.skipped = skipped;
    f.target = std::string(fault_name(kind)) + " on node " + std::to_string(node);
    return f;
}

soak_request timeout(const std::string &id, const std::string &node, double sent, double done)
{
    soak_request r;
    r.id = id;
    r.node = node;
    r.broadcast = node.empty();
    r.sent = sent;
    r.done = done;
    r.answer = answer_kind::timeout;
    return r;
}

// A recorded run as the soak's report gives it.
struct recorded_run {
    std::vector<soak_node> nodes;
    std::vector<injected_fault> faults;
    std::vector<soak_request> timeouts;
    std::vector<air_miss> air;
};

bool kind_of(const std::string &name, fault_kind &out)
{
    for (fault_kind k : all_fault_kinds)
        if (name == fault_name(k)) {
            out = k;
            return true;
        }
    return false;
}

recorded_run load(const std::string &name)
{
    recorded_run run;
    Json::Value j;
    std::ifstream in(records + name + ".json");
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &j, nullptr)) << name;
    double t0 = j["work_started"].asDouble();
    EXPECT_GT(t0, 0) << name;
    for (const auto &n : j["nodes"])
        run.nodes.push_back({n["name"].asString(), n["mesh_mac"].asString()});
    for (const auto &f : j["faults"]) {
        injected_fault got;
        EXPECT_TRUE(kind_of(f["kind"].asString(), got.plan.kind)) << f;
        got.plan.node = f["node"].asInt();
        got.at = t0 + f["at"].asDouble();
        got.ended = t0 + f["ended_at"].asDouble();
        got.recovered = f.isMember("recovered_at") ? t0 + f["recovered_at"].asDouble() : 0;
        got.skipped = f["skipped"].asBool();
        got.target = f["target"].asString();
        run.faults.push_back(got);
    }
    for (const auto &t : j["timeouts"])
        run.timeouts.push_back(timeout(t["id"].asString(), t["broadcast"].asBool() ? "" : t["node"].asString(),
                                       t0 + t["sent"].asDouble(), t0 + t["done"].asDouble()));
    run.air = air_misses(records + name + ".trace.jsonl");
    return run;
}

std::vector<soak_breach> check(const recorded_run &run)
{
    std::vector<soak_breach> breaches;
    check_timeouts(run.timeouts, run.nodes, run.faults, run.air, 60, breaches);
    return breaches;
}

}  // namespace

TEST(SoakTimeouts, WhatExplainsATimeout)
{
    auto nodes = three_nodes();
    const std::string cap = nodes[0].mesh_mac, sat1 = nodes[1].mesh_mac, sat2 = nodes[2].mesh_mac;
    struct row {
        const char *what;
        soak_request r;
        std::vector<injected_fault> faults;
        std::vector<air_miss> air;
        bool explained;
    } rows[] = {
        {"nothing near it", timeout("c1", "sat1", 100, 108), {}, {}, false},
        {"the satellite's reactor killed meanwhile", timeout("c1", "sat1", 100, 108),
         {fault(fault_kind::kill, 1, 104, 104, 120)}, {}, true},
        {"a fault on another satellite", timeout("c1", "sat1", 100, 108),
         {fault(fault_kind::kill, 2, 104, 104, 120)}, {}, false},
        {"a fault on the central node", timeout("c1", "sat1", 100, 108),
         {fault(fault_kind::stop, 0, 90, 96, 101)}, {}, true},
        {"loss in the air, whatever node it was drawn for", timeout("c1", "sat1", 100, 108),
         {fault(fault_kind::loss, 2, 101, 104, 104)}, {}, true},
        {"recovered before it was sent", timeout("c1", "sat1", 100, 108),
         {fault(fault_kind::kill, 1, 80, 80, 99.9)}, {}, false},
        {"struck after its answer", timeout("c1", "sat1", 100, 108),
         {fault(fault_kind::kill, 1, 108.1, 108.1, 120)}, {}, false},
        {"never recovered: its window ends at the bound", timeout("c1", "sat1", 100, 108),
         {fault(fault_kind::reboot, 1, 30, 41, 0)}, {}, true},
        {"never recovered, the bound passed before", timeout("c1", "sat1", 100, 108),
         {fault(fault_kind::reboot, 1, 30, 39, 0)}, {}, false},
        {"a skipped fault", timeout("c1", "sat1", 100, 108),
         {fault(fault_kind::kill, 1, 104, 104, 120, true)}, {}, false},
        {"a broadcast, a fault on any satellite", timeout("b1", "", 100, 104),
         {fault(fault_kind::kill, 2, 103, 103, 110)}, {}, true},
        {"its command lost on the way out", timeout("c1", "sat1", 100, 108), {},
         {{100.2, cap, sat1, "lost"}}, true},
        {"its result lost on the way back, MACs in lower case", timeout("c1", "sat1", 100, 108), {},
         {{101, "02:5e:00:11:00:03", "02:5e:00:10:00:03", "congested"}}, true},
        {"a frame to another satellite lost", timeout("c1", "sat1", 100, 108), {},
         {{101, cap, sat2, "lost"}}, false},
        {"a frame between two satellites lost", timeout("b1", "", 100, 104), {},
         {{101, sat1, sat2, "lost"}}, false},
        {"a broadcast, a frame to any satellite lost", timeout("b1", "", 100, 104), {},
         {{101, cap, sat2, "unreachable"}}, true},
        {"a frame lost after the answer", timeout("c1", "sat1", 100, 108), {},
         {{108.5, cap, sat1, "lost"}}, false},
        {"a frame lost before it was sent", timeout("c1", "sat1", 100, 108), {},
         {{99.5, sat1, cap, "lost"}}, false},
    };
    for (const auto &row : rows) {
        std::string cause = timeout_cause(row.r, nodes, row.faults, row.air, 60);
        EXPECT_EQ(!cause.empty(), row.explained) << row.what << ": " << cause;
        std::vector<soak_breach> breaches;
        check_timeouts({row.r}, nodes, row.faults, row.air, 60, breaches);
        ASSERT_EQ(breaches.size(), row.explained ? 0u : 1u) << row.what;
        if (!breaches.empty()) {
            EXPECT_EQ(breaches[0].invariant, "answers");
            EXPECT_NE(breaches[0].seen.find(row.r.id), std::string::npos) << breaches[0].seen;
            EXPECT_NE(breaches[0].seen.find("no fault near it"), std::string::npos) << breaches[0].seen;
        }
    }
    // Answers other than Timeout are not this check's.
    soak_request exact = timeout("c2", "sat1", 100, 101);
    exact.answer = answer_kind::exact;
    std::vector<soak_breach> breaches;
    check_timeouts({exact}, nodes, {}, {}, 60, breaches);
    EXPECT_TRUE(breaches.empty());
}

TEST(SoakTimeouts, TheAirsTraceGivesTheFramesOfCommandsItDidNotCarry)
{
    // The recorded loss burst: two settings frames and one command result lost; only the
    // result counts.
    auto misses = air_misses(records + "loss_timeout.trace.jsonl");
    ASSERT_EQ(misses.size(), 1u);
    EXPECT_EQ(misses[0].from, "02:5E:00:12:00:03");
    EXPECT_EQ(misses[0].to, "02:5E:00:10:00:03");
    EXPECT_EQ(misses[0].fate, "lost");
    EXPECT_TRUE(air_misses(records + "no such trace.jsonl").empty());

    // A line still being written, a line that is no frame, a command frame that arrived.
    std::string path = testing::TempDir() + "soak_timeouts_trace.jsonl";
    {
        std::ofstream out(path, std::ios::trunc);
        out << "{\"time\":5.5,\"from\":\"A\",\"to\":\"B\",\"ftype\":1,\"atype\":0,\"len\":20,\"fate\":\"delivered\"}\n"
            << "not a frame\n"
            << "{\"time\":6.5,\"from\":\"A\",\"to\":\"B\",\"ftype\":1,\"atype\":0,\"len\":20,\"fate\":\"lost\"}\n"
            << "{\"time\":7.5,\"from\":\"B\",\"to\":\"A\",\"ftype\":1,\"atype\":1,\"len\":20,\"fate\":\"unreachable\"}\n"
            << "{\"time\":8.5,\"from\":\"B\",\"to\":\"A\",\"ftype\":0,\"atype\":4,\"len\":20,\"fate\":\"lost\"}\n"
            << "{\"time\":9.5,\"from\":\"B\",\"to\":\"A\",\"ftype\":1,\"atype\":1,\"len\":20,\"fa";
    }
    misses = air_misses(path);
    ASSERT_EQ(misses.size(), 2u);
    EXPECT_DOUBLE_EQ(misses[0].t, 6.5);
    EXPECT_EQ(misses[1].fate, "unreachable");
    EXPECT_DOUBLE_EQ(air_trace_start(path), 5.5);

    // A trace that reached its limit: the older file is read first.
    std::ofstream(path + ".0", std::ios::trunc)
        << "{\"time\":1.5,\"from\":\"A\",\"to\":\"B\",\"ftype\":1,\"atype\":1,\"len\":20,\"fate\":\"congested\"}\n";
    misses = air_misses(path);
    ASSERT_EQ(misses.size(), 3u);
    EXPECT_DOUBLE_EQ(misses[0].t, 1.5);
    EXPECT_EQ(misses[0].fate, "congested");
    EXPECT_DOUBLE_EQ(air_trace_start(path), 1.5);
    EXPECT_DOUBLE_EQ(air_trace_start(records + "no such trace.jsonl"), 0);
    fs::remove(path);
    fs::remove(path + ".0");

    // A Timeout older than what the trace still holds is named as such.
    std::vector<soak_breach> breaches;
    check_timeouts({timeout("c1", "sat1", 1, 9), timeout("c2", "sat1", 20, 28)}, three_nodes(), {}, {}, 60,
                   breaches, 10);
    ASSERT_EQ(breaches.size(), 2u);
    EXPECT_NE(breaches[0].seen.find("c1 on sat1: Timeout after 8.0 s with no fault near it and before the air's trace window"),
              std::string::npos)
        << breaches[0].seen;
    EXPECT_NE(breaches[1].seen.find("c2 on sat1: Timeout after 8.0 s with no fault near it and every frame of it carried"),
              std::string::npos)
        << breaches[1].seen;
}

TEST(SoakTimeouts, RecordedRunWithALossBurstHolds)
{
    // 1 + 2, seed 5: c17 to sat2 timed out while the air lost 57% of the frames (its result
    // is among them).
    recorded_run run = load("loss_timeout");
    ASSERT_EQ(run.timeouts.size(), 1u);
    ASSERT_EQ(run.faults.size(), 2u);
    EXPECT_TRUE(check(run).empty());
    EXPECT_EQ(timeout_cause(run.timeouts[0], run.nodes, run.faults, run.air, 60).rfind("loss ", 0), 0u);

    // Without the fault the air's trace alone tells it: its result was lost.
    recorded_run air_only = run;
    air_only.faults.clear();
    EXPECT_TRUE(check(air_only).empty());
    EXPECT_EQ(timeout_cause(run.timeouts[0], run.nodes, {}, run.air, 60).rfind("the air: ", 0), 0u);

    // With neither, it is a wrong answer, named.
    air_only.air.clear();
    auto breaches = check(air_only);
    ASSERT_EQ(breaches.size(), 1u);
    EXPECT_NE(breaches[0].seen.find("c17 on sat2: Timeout"), std::string::npos) << breaches[0].seen;
}

TEST(SoakTimeouts, RecordedRunWithAFaultTheSoakDidNotMakeBreaks)
{
    // 1 + 2, seed 9, no faults of the soak's own; sat1's reactor was stopped for 12 s from
    // outside 14.4 s into the work, its relay's watchdog then ended the relay. Every Timeout
    // of that time has no fault near it.
    recorded_run run = load("unannounced_stop");
    EXPECT_TRUE(run.faults.empty());
    auto breaches = check(run);
    std::vector<std::string> named;
    for (const auto &b : breaches) {
        EXPECT_EQ(b.invariant, "answers");
        named.push_back(b.seen.substr(0, b.seen.find(':')));
    }
    EXPECT_EQ(named, (std::vector<std::string>{"c13 on sat1", "c18 on sat1", "b20 (broadcast)", "b21 (broadcast)"}));

    // Had the soak made that stop itself (0.7 s before c13 was sent, for 12 s, the mesh whole
    // again as the last of them ended), each would be right.
    ASSERT_EQ(run.timeouts.size(), 4u);
    recorded_run announced = run;
    double stopped = run.timeouts.front().sent - 0.7;
    announced.faults.push_back(fault(fault_kind::stop, 1, stopped, stopped + 12, run.timeouts.back().done));
    EXPECT_TRUE(check(announced).empty());
}

TEST(SoakTimeouts, RecordedRunWhoseReactorSentNoResultsBreaks)
{
    // 1 + 2, seed 7, the idle fault alone, lost-result planted: sat1's and sat2's reactors ran
    // every tenth remote command without sending its result. The soak's idle fault on sat2 (its
    // window from 8.9 to 43.1 s) explains none of the four Timeouts.
    recorded_run run = load("lost_result");
    ASSERT_EQ(run.faults.size(), 1u);
    EXPECT_EQ(run.faults[0].plan.kind, fault_kind::idle);
    auto breaches = check(run);
    std::vector<std::string> named;
    for (const auto &b : breaches) {
        EXPECT_EQ(b.invariant, "answers");
        EXPECT_NE(b.seen.find("no fault near it and every frame of it carried"), std::string::npos) << b.seen;
        named.push_back(b.seen.substr(0, b.seen.find(':')));
    }
    EXPECT_EQ(named, (std::vector<std::string>{"c2 on sat2", "c4 on sat1", "c16 on sat1", "c30 on sat2"}));

    // What the trace shows of each: while the request waited, its satellite was sent more
    // commands than it sent results (the soak's recovery probes go and come meanwhile).
    ASSERT_EQ(run.timeouts.size(), 4u);
    std::vector<Json::Value> frames;
    std::ifstream in(records + "lost_result.trace.jsonl");
    for (std::string line; std::getline(in, line);) {
        Json::Value v;
        std::istringstream text(line);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &v, nullptr)) << line;
        frames.push_back(v);
    }
    auto mac_of = [&](const std::string &name) {
        for (const auto &n : run.nodes)
            if (n.name == name)
                return n.mesh_mac;
        return std::string();
    };
    for (const auto &t : run.timeouts) {
        int commands = 0, results = 0;
        for (const auto &f : frames) {
            double at = f["time"].asDouble();
            if (at < t.sent || at > t.done || f["ftype"].asInt() != 1)
                continue;
            commands += f["atype"].asInt() == 0 && f["to"].asString() == mac_of(t.node) &&
                        f["fate"].asString() == "delivered";
            results += f["atype"].asInt() == 1 && f["from"].asString() == mac_of(t.node);
        }
        EXPECT_GE(commands, 1) << t.id;
        EXPECT_LT(results, commands) << t.id;
    }
}
