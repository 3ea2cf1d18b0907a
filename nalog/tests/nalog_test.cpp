// The log convention of kickd and wrapper: the logger NALOG selects for every record, and the
// function a record names.
#include "nalog.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

class Nalog : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("NODE_ROOT", node_.root().c_str(), 1);
        unsetenv("NALOG");
        INITIALIZE_LOG("NALOG");
    }
    void TearDown() override
    {
        unsetenv("NODE_ROOT");
        unsetenv("NALOG");
    }
    std::vector<std::string> log(bool other = false) const
    {
        return ts::read_lines(node_.path(other ? "/var/log/NALOG.other.log" : "/var/log/NALOG.log"));
    }

    ts::Node node_{"nalog"};
};

// The function part of a record: "... FILE:LINE FUNCTION: MESSAGE".
std::string function_of(const std::string &record, const std::string &message)
{
    std::smatch m;
    static const std::regex shape(R"(\S+ \S+ \S+ \[\d+\] nalog_test\.cpp:\d+ (.*): (.*))");
    if (!std::regex_match(record, m, shape) || m[2] != message)
        return "(not a record of \"" + message + "\": " + record + ")";
    return m[1];
}

void record_in_a_function(int n) { NALOG(DEBUG) << "own " << n; }

void record_for_another(int n) { NALOG_AS(ERROR, "int main(int, char**)") << "borrowed " << n; }

}  // namespace

// NALOG is read for every record: set (even to the empty text) it selects "other".
TEST_F(Nalog, ChoosesTheLoggerForEveryRecord)
{
    NALOG(DEBUG) << "first to default";
    setenv("NALOG", "1", 1);
    NALOG(DEBUG) << "first to other";
    setenv("NALOG", "", 1);
    NALOG_AS(ERROR, "f()") << "second to other";
    unsetenv("NALOG");
    NALOG_AS(ERROR, "f()") << "second to default";

    auto def = log(), other = log(true);
    ASSERT_EQ(def.size(), 2u);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_NE(def[0].find(": first to default"), std::string::npos) << def[0];
    EXPECT_NE(def[1].find(": second to default"), std::string::npos) << def[1];
    EXPECT_NE(other[0].find(": first to other"), std::string::npos) << other[0];
    EXPECT_NE(other[1].find(": second to other"), std::string::npos) << other[1];
}

// NALOG names the function it stands in, NALOG_AS the one it is given; level, file and line
// are the call's own either way.
TEST_F(Nalog, RecordsNameTheirFunction)
{
    record_in_a_function(1);
    record_for_another(2);
    auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(function_of(lines[0], "own 1"), "void {anonymous}::record_in_a_function(int)");
    EXPECT_EQ(function_of(lines[1], "borrowed 2"), "int main(int, char**)");
    EXPECT_NE(lines[0].find(" DEBUG "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" ERROR "), std::string::npos) << lines[1];
}
