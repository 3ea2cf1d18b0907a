// The library called in this test process, on a temporary node root of its own.
#pragma once

#include "cloud_fixture.h"
#include "testsupport.h"
#include "ycloud.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

class Lib : public ::testing::Test {
protected:
    ts::Node node{"ycloud"};

    // The library finds its files through NODE_ROOT, so a derived fixture that overrides SetUp has
    // to call this one before it uses the library.
    void SetUp() override { setenv("NODE_ROOT", node.root().c_str(), 1); }
    void TearDown() override { unsetenv("NODE_ROOT"); }

    Json::Value settings() const { return cloudtest::settings(node); }
    Json::Value cloud() const { return cloudtest::cloud(node); }
    std::string journal_text() const { return node.read_file("/var/log/calls.jsonl"); }
    std::string log_text() const { return node.read_file("/var/log/messages"); }
};

// Cleanup is itself a journaled call. A Ctx local to a test body is destroyed before TearDown,
// while NODE_ROOT is still set.
struct CtxDeleter {
    void operator()(ycloud_ctx *ctx) const { ycloud_cleanup_ctx(ctx); }
};
using Ctx = std::unique_ptr<ycloud_ctx, CtxDeleter>;
