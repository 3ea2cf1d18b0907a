// When the information service makes the settings push that reports ask for.
#include "push_batch.h"

#include <gtest/gtest.h>

namespace {

const push_timing timing{2.0, 15.0, 20.0};

}  // namespace

// Satellites that ask together share one push: it waits for a quiet moment with every report
// handled, or at most the longest hold under a steady stream of asks.
TEST(PushBatch, AsksTogetherShareOnePush)
{
    push_batch b(timing);
    EXPECT_FALSE(b.due(0, true));
    EXPECT_LT(b.wait(0), 0);
    EXPECT_TRUE(b.ask("02:5e:00:11:00:03", 1, 100.0));
    EXPECT_TRUE(b.ask("02:5E:00:12:00:03", 1, 101.0));
    EXPECT_FALSE(b.due(102.5, true)) << "one more may come";
    EXPECT_DOUBLE_EQ(b.wait(102.5), 0.5);
    EXPECT_FALSE(b.due(103.5, false)) << "a report taken in is not handled yet";
    EXPECT_TRUE(b.due(103.0, true));

    push_batch steady(timing);
    for (double t = 0; t < 15.0; t += 1.0) {
        steady.ask("02:5E:00:" + std::to_string(10 + static_cast<int>(t)) + ":00:03", 1, t);
        EXPECT_FALSE(steady.due(t, false)) << t;
    }
    EXPECT_TRUE(steady.due(15.0, false));
    EXPECT_DOUBLE_EQ(steady.wait(14.0), 1.0);
}

// A satellite the last push went to asks again with a report composed before that push took
// effect: not a new ask within the grace time, a new one after it (the frame did not reach it),
// and a new one at another settings version or from a satellite the push did not go to.
TEST(PushBatch, LateAsksOfTheLastPushAreNotNew)
{
    push_batch b(timing);
    ASSERT_TRUE(b.ask("02:5E:00:11:00:03", 1, 0));
    b.pushed({"02:5e:00:11:00:03", "02:5E:00:12:00:03"}, 1, 3.0);
    EXPECT_FALSE(b.pending());
    struct {
        const char *sender;
        uint32_t version;
        double at;
        bool is_new;
    } cases[] = {
        {"02:5E:00:11:00:03", 1, 4.0, false},
        {"02:5e:00:12:00:03", 1, 22.9, false},
        {"02:5E:00:12:00:03", 1, 23.0, true},
        {"02:5E:00:13:00:03", 1, 4.0, true},
        {"02:5E:00:11:00:03", 2, 4.0, true},
    };
    for (const auto &c : cases) {
        push_batch copy = b;
        EXPECT_EQ(copy.ask(c.sender, c.version, c.at), c.is_new) << c.sender << " " << c.at;
        EXPECT_EQ(copy.pending(), c.is_new) << c.sender << " " << c.at;
    }
}
