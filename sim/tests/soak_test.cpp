// The short soak of the suite: a 1 + 4 mesh for two minutes under work and faults from a fixed
// seed, every kind of fault among them; every invariant must hold and nothing of the mesh may
// be left.
#include "mesh_fixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <sstream>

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
    EXPECT_GE(injected, 6) << r.out;
    EXPECT_EQ(recovered, injected) << r.out;
    // Every kind struck at least once.
    EXPECT_EQ(j["faults_by_kind"].size(), 6u) << r.out;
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
