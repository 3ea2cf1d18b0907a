// cloudctl run on a temporary node with the cloud library and linkkeeper.
#pragma once

#include "cloud_fixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs the built cloudctl on a node of its own and reads back what the run left behind. SetUp puts
// linkkeeper on the node before each test, and run() places the program path in front of the
// test's words. The remaining helpers read the node afterwards: stored settings, the cloud's
// state, library calls and linkkeeper's starts.
class Cloudctl : public ::testing::Test {
protected:
    ts::Node node{"cloudctl"};
    const std::string prog = ts::bin("cloudctl");

    void SetUp() override { node.install("/usr/Tethra/bin/linkkeeper", ts::bin("linkkeeper")); }

    ts::Result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), prog);
        return node.run(args);
    }

    Json::Value settings() const { return cloudtest::settings(node); }
    Json::Value cloud() const { return cloudtest::cloud(node); }
    std::vector<std::string> names() const { return cloudtest::call_names(node); }
    std::vector<std::vector<std::string>> calls(const std::string &fn) const
    {
        return cloudtest::lib_calls(node, fn);
    }
    bool called(const std::string &fn) const { return !calls(fn).empty(); }

    // The words linkkeeper was started with, once `count` calls arrived.
    std::vector<std::string> linkkeeper_words(size_t count = 1) const
    {
        // The outcome of the wait is not checked: after a timeout the loop takes the calls that
        // did arrive, and the caller's comparison shows the shortage.
        ts::wait_until([&] { return node.calls("linkkeeper").size() >= count; }, 10000);
        std::vector<std::string> words;
        for (auto &argv : node.calls("linkkeeper")) {
            EXPECT_EQ(argv.at(0), node.path("/usr/Tethra/bin/linkkeeper"));
            words.push_back(argv.size() > 1 ? argv[1] : "");
        }
        return words;
    }
};

// The exit status of a result code.
inline int status_of(int ret) { return ret & 0xff; }

inline std::string ret_line(int ret) { return "ret: " + std::to_string(ret) + "\n"; }
