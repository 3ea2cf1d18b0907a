// pushctl run on a temporary node with the cloud library.
#pragma once

#include "cloud_fixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Words = std::vector<std::string>;

// Each test gets a temporary node of its own, with a bound device set up before it, so call counts
// and stored receivers start afresh every time.
class Pushctl : public ::testing::Test {
protected:
    ts::Node node{"pushctl"};
    const std::string prog = ts::bin("pushctl");

    void SetUp() override { cloudtest::bound_device(node); }

    ts::Result run(Words args)
    {
        // args is a copy, so the caller's list stays as it was.
        args.insert(args.begin(), prog);
        return node.run(args);
    }
    Json::Value cloud() const { return cloudtest::cloud(node); }
    std::vector<Words> calls(const std::string &fn) const { return cloudtest::lib_calls(node, fn); }
    bool called(const std::string &fn) const { return !calls(fn).empty(); }
};

// -995 becomes 29 and 1030002 becomes 114.
inline int status_of(int ret) { return ret & 0xff; }
