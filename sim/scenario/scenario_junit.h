// JUnit XML of a scenario run: one test case per scenario, the form CI systems read
// (testsuites > testsuite > testcase, with failure or error and system-out). Its text goes
// through xml_text (escape.h).
#pragma once

#include <string>
#include <vector>

struct scenario_result {
    std::string file, name;
    std::string outcome;   // "passed", "failed" (an expectation or action), "error" (no run)
    std::string message;   // one line: why it failed
    std::string details;   // expected, seen, the log lines
    std::string output;    // the step log
    double seconds = 0;
};

// The document. `suite` names the test suite ("meshsim scenarios", with the shard when one).
std::string junit_xml(const std::string &suite, const std::vector<scenario_result> &results,
                      const std::string &timestamp);
