// The expectations of a scenario ("expect" and "never" steps): what a node's store, uci,
// journal, log, the Redis cache or the air shows, looked at again and again until it holds
// (expect) or until the time-out has passed without it holding (never).
#pragma once

#include "scenario_steps.h"

// Default time-outs, in seconds.
constexpr double EXPECT_WITHIN = 10, NEVER_WITHIN = 5;

// Waits for the expectation; false (with `out` telling what was expected and seen) when it
// failed.
bool check_expectation(scenario_context &ctx, const scenario_step &step, step_outcome &out);
