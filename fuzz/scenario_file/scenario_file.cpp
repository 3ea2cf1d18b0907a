// The scenario reader over any text: it refuses or takes the file, never throws or overflows the
// stack; a refusal names the file and a place within the text; a taken file holds steps whose
// values are within their rules (patterns that compile within bounds, whole numbers in range).
#include "fuzz_support.h"
#include "node_plan.h"
#include "scenario_file.h"
#include "scenario_pattern.h"

#include <algorithm>
#include <cmath>

namespace {

// "FILE:LINE:COLUMN: " at the start of `error` names a place within `text`, or it is "FILE: ".
void check_place(const std::string &error, const std::string &text)
{
    const std::string file = "f.json:";
    FUZZ_CHECK(error.rfind(file, 0) == 0);
    if (error.compare(file.size(), 1, " ") == 0)
        return;
    size_t line = 0, column = 0;
    int used = 0;
    FUZZ_CHECK(std::sscanf(error.c_str() + file.size(), "%zu:%zu: %n", &line, &column, &used) == 2 && used > 0);
    size_t lines = 1;  // line ends as the reader and jsoncpp count them: "\n", "\r\n", a lone "\r"
    for (size_t i = 0; i < text.size(); ++i)
        lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    FUZZ_CHECK(line >= 1 && line <= lines);
    FUZZ_CHECK(column >= 1 && column <= text.size() + 1);
}

void check_numbers(const Json::Value &v)
{
    if (v.isArray() || v.isObject()) {
        for (const auto &item : v)
            check_numbers(item);
        return;
    }
    if (v.isNumeric())
        FUZZ_CHECK(v.isInt64() || (std::isfinite(v.asDouble()) && std::fabs(v.asDouble()) < 9.3e18));
}

void check_step(const scenario &sc, const scenario_step &step)
{
    FUZZ_CHECK(step.verb == "do" || step.verb == "expect" || step.verb == "never");
    FUZZ_CHECK(step.where.rfind("f.json:", 0) == 0);
    check_numbers(step.fields);
    for (const char *pattern : {"matches", "output"})
        if (step.fields.isMember(pattern))
            FUZZ_CHECK(pattern_fault(step.fields[pattern].asString()).empty());
    for (const char *node : {"node", "from"})
        if (step.fields.isMember(node))
            FUZZ_CHECK(scenario_node_known(sc.mesh, step.fields[node].asString()));
    if (step.fields.isMember("status") && !step.fields["status"].isString())
        FUZZ_CHECK(step.fields["status"].asInt64() >= 0 && step.fields["status"].asInt64() <= 255);
    for (const char *seconds : {"timeout", "seconds", "within"})
        if (step.fields.isMember(seconds))
            FUZZ_CHECK(step.fields[seconds].asDouble() >= 0 && step.fields[seconds].asDouble() <= 3600);
    FUZZ_CHECK(!step.title().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > MAX_SCENARIO_BYTES)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    scenario sc;
    std::string error;
    if (!parse_scenario("f.json", text, sc, error)) {
        check_place(error, text);
        return 0;
    }
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(!sc.name.empty() && !sc.steps.empty());
    FUZZ_CHECK(sc.mesh.satellites >= 0 && sc.mesh.satellites < MAX_SATELLITES);
    for (const auto &step : sc.steps)
        check_step(sc, step);
    return 0;
}
