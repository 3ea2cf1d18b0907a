// The soaks of the suite. The short soak: a 1 + 4 mesh for two minutes under work and faults
// from a fixed seed, every kind of fault among them; every invariant must hold and nothing of
// the mesh may be left. The soak's teeth: a short 1 + 2 soak with only the idle fault, once as
// it is and once with each of three faults planted into the nodes' daemons (the preloaded
// planted_faults library); the clean run holds every invariant, each planted one fails and
// names its fault.
#include "mesh_fixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

struct soak_run {
    run_result r;
    Json::Value j;
};

// Runs meshsim soak with `words` in the test's mesh folder and reads its JSON report.
soak_run run_soak(const test_mesh &m, std::vector<std::string> words, int timeout_ms)
{
    soak_run out;
    std::string report = m.dir() + ".json", svg = m.dir() + ".svg";
    words.insert(words.end(), {"--report", report, "--svg", svg});
    out.r = m.meshsim_all(words, timeout_ms);
    std::ifstream in(report);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &out.j, nullptr))
        out.j = Json::Value(Json::objectValue);
    std::remove(report.c_str());
    std::remove(svg.c_str());
    return out;
}

// The teeth's soak: the same seed and mesh for the clean run and every planted fault.
soak_run teeth_soak(const test_mesh &m, const std::string &plant)
{
    std::vector<std::string> words = {"soak", "--satellites", "2", "--minutes", "1", "--seed", "20270103",
                                      "--faults", "idle"};
    if (!plant.empty())
        words.insert(words.end(), {"--plant", plant});
    return run_soak(m, words, 600000);
}

// The breaches of `invariant` in the report, one text each.
std::vector<std::string> broken(const Json::Value &j, const std::string &invariant)
{
    std::vector<std::string> out;
    for (const auto &b : j["broken"])
        if (b["invariant"].asString() == invariant)
            out.push_back(b["seen"].asString());
    return out;
}

const Json::Value *band_of(const Json::Value &j, const std::string &daemon)
{
    for (const auto &b : j["daemons"])
        if (b["daemon"].asString() == daemon)
            return &b;
    return nullptr;
}

}  // namespace

TEST(MeshsimSoak, ShortSoakHoldsEveryInvariant)
{
    test_mesh m;
    std::string report = m.dir() + ".json", svg = m.dir() + ".svg";
    run_result r = m.meshsim_all({"soak", "--satellites", "4", "--minutes", "2", "--seed", "20261284",
                                  "--report", report, "--svg", svg},
                                 840000);
    EXPECT_EQ(r.status, 0) << r.out;

    Json::Value j;
    std::ifstream in(report);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &j, nullptr)) << r.out;
    EXPECT_TRUE(j["held"].asBool()) << r.out;
    for (const auto &name : j["invariants"].getMemberNames())
        EXPECT_TRUE(j["invariants"][name].asBool()) << name << "\n" << r.out;
    // The run did what it says: faults struck and the mesh recovered from each, commands were
    // answered exactly, pushes and client changes happened.
    long injected = 0, recovered = 0;
    for (const auto &f : j["faults"]) {
        if (f["skipped"].asBool())
            continue;
        ++injected;
        recovered += f.isMember("recovery_seconds");
    }
    EXPECT_GE(injected, 7) << r.out;
    EXPECT_EQ(recovered, injected) << r.out;
    // Every kind struck at least once (a full flash needs a mount namespace of the soak's own,
    // which a host may refuse: the soak then says why and leaves that kind out).
    bool no_flash = r.out.find("Full flash faults skipped: ") != std::string::npos;
    EXPECT_EQ(j["faults_by_kind"].size(), no_flash ? 7u : 8u) << r.out;
    for (const auto &kind : j["faults_by_kind"].getMemberNames())
        EXPECT_GE(j["faults_by_kind"][kind]["injected"].asInt(), 1) << kind << "\n" << r.out;
    EXPECT_GT(j["work"]["exact"].asInt(), 10) << r.out;
    EXPECT_EQ(j["work"]["wrong"].asInt(), 0) << r.out;
    EXPECT_GT(j["work"]["pushes"].asInt(), 0) << r.out;
    EXPECT_GT(j["work"]["client_changes"].asInt(), 0) << r.out;
    EXPECT_GE(j["daemons"].size(), 6u) << r.out;
    EXPECT_NE(r.out.find("every invariant held"), std::string::npos) << r.out;

    std::ifstream picture(svg);
    std::stringstream text;
    text << picture.rdbuf();
    EXPECT_EQ(text.str().rfind("<svg ", 0), 0u);
    EXPECT_NE(text.str().find("<polyline"), std::string::npos);
    std::remove(report.c_str());
    std::remove(svg.c_str());
    EXPECT_TRUE(m.running().empty());
}

TEST(MeshsimSoakTeeth, TheCleanRunHoldsEveryInvariant)
{
    test_mesh m;
    soak_run s = teeth_soak(m, "");
    EXPECT_EQ(s.r.status, 0) << s.r.out;
    EXPECT_TRUE(s.j["held"].asBool()) << s.r.out;
    // The idle fault struck and its node came back by itself: a new reactor within the bound,
    // the first order after it answered.
    ASSERT_GE(s.j["faults_by_kind"]["idle"]["injected"].asInt(), 1) << s.r.out;
    EXPECT_EQ(s.j["faults_by_kind"]["idle"]["recovered"].asInt(), s.j["faults_by_kind"]["idle"]["injected"].asInt())
        << s.r.out;
    for (const auto &f : s.j["faults"])
        if (!f["skipped"].asBool()) {
            EXPECT_GT(f["new_reactor_after"].asDouble(), 0) << s.r.out;
            EXPECT_LT(f["new_reactor_after"].asDouble(), s.j["idle_bound_seconds"].asDouble()) << s.r.out;
        }
    EXPECT_GT(s.j["work"]["exact"].asInt(), 5) << s.r.out;
    EXPECT_TRUE(m.running().empty());
}

TEST(MeshsimSoakTeeth, AReactorThatLeaksADescriptorPerMessageBreaksItsBand)
{
    test_mesh m;
    soak_run s = teeth_soak(m, "reactor-fd-leak");
    EXPECT_EQ(s.r.status, 1) << s.r.out;
    EXPECT_EQ(s.j["planted"].asString(), "reactor-fd-leak") << s.r.out;
    const Json::Value *reactor = band_of(s.j, "hivo_reactor");
    ASSERT_NE(reactor, nullptr) << s.r.out;
    EXPECT_FALSE((*reactor)["held"].asBool()) << s.r.out;
    bool named = false;
    for (const auto &seen : broken(s.j, "bands"))
        named = named || seen.find("hivo_reactor") != std::string::npos;
    EXPECT_TRUE(named) << s.r.out;
    // The other daemons kept their bands: the soak names the one that leaks.
    for (const char *daemon : {"hyd", "hivo_relay", "node_reporter"}) {
        const Json::Value *b = band_of(s.j, daemon);
        ASSERT_NE(b, nullptr) << daemon << "\n" << s.r.out;
        EXPECT_TRUE((*b)["held"].asBool()) << daemon << "\n" << s.r.out;
    }
    EXPECT_TRUE(m.running().empty());
}

TEST(MeshsimSoakTeeth, AResultNeverSentBreaksTheAnswersAndNamesTheCommand)
{
    test_mesh m;
    soak_run s = teeth_soak(m, "lost-result");
    EXPECT_EQ(s.r.status, 1) << s.r.out;
    // Each Timeout that nothing explains is named with its request's id.
    auto answers = broken(s.j, "answers");
    ASSERT_FALSE(answers.empty()) << s.r.out;
    std::set<std::string> timed_out;
    for (const auto &t : s.j["timeouts"])
        timed_out.insert(t["id"].asString());
    for (const auto &seen : answers) {
        bool names_one = false;
        for (const auto &id : timed_out)
            names_one = names_one || seen.find(id + " ") != std::string::npos;
        EXPECT_TRUE(names_one) << seen << "\n" << s.r.out;
    }
    EXPECT_TRUE(m.running().empty());
}

TEST(MeshsimSoakTeeth, AWatchdogBlindToADeadReactorBreaksTheIdleRecovery)
{
    test_mesh m;
    soak_run s = teeth_soak(m, "blind-watchdog");
    EXPECT_EQ(s.r.status, 1) << s.r.out;
    bool idle = false;
    for (const auto &seen : broken(s.j, "recovery"))
        idle = idle || (seen.rfind("idle ", 0) == 0 && seen.find("no new hivo_reactor") != std::string::npos &&
                        seen.find("the first order after the bound got \"Timeout\"") != std::string::npos);
    EXPECT_TRUE(idle) << s.r.out;
    EXPECT_EQ(s.j["faults_by_kind"]["idle"]["recovered"].asInt(), 0) << s.r.out;
    EXPECT_TRUE(m.running().empty());
}
