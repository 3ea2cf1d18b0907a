/*
 * Exercises the registry with records that live in the tests themselves, registering them by
 * address and reading the list back from its head. Order is the main subject: newest first decides
 * what usage prints, which of two equal names a lookup finds and which one is removed. The
 * refusals are checked as well, each with a look at the list to show that it was left as it was.
 */
#include "registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Starts from a zeroed record, so `next` is null and the callbacks are unset; the registry itself
// uses only the name and the link.
radiodump_module named(const char *name)
{
    radiodump_module m{};
    m.name = name;
    return m;
}

// The registered modules, newest first.
std::vector<radiodump_module *> registered()
{
    std::vector<radiodump_module *> list;
    // Follows the same links as the registry, so a list that had become a loop would never let
    // this end.
    for (radiodump_module *m = radiodump_first_module(); m != nullptr; m = m->next)
        list.push_back(m);
    return list;
}

std::string usage(const char *program)
{
    testing::internal::CaptureStdout();
    radiodump_print_usage(program);
    return testing::internal::GetCapturedStdout();
}

class Registry : public testing::Test {
protected:
    void TearDown() override
    {
        while (radiodump_module *m = radiodump_first_module())
            radiodump_module_unregister(m);
    }
};

using RegistryDeathTest = Registry;

// GoogleTest runs suites whose names end in DeathTest before the others, which is what the alias
// of the fixture is for.
TEST_F(RegistryDeathTest, WrongRecordSizeEndsTheProcessWith255)
{
    for (size_t size : {size_t(80), size_t(0), size_t(96)}) {
        radiodump_module m = named("short");
        // The statement runs in a child process, so its exit leaves the test running. exit(-1)
        // arrives as 255, and the anchored pattern allows no other text on standard error.
        EXPECT_EXIT(radiodump_module_register(&m, size), testing::ExitedWithCode(255),
                    "^###### ERROR structure size mismatch######\n$")
            << "size " << size;
    }
    EXPECT_TRUE(registered().empty());
}

TEST_F(Registry, EmptyRegistryUsageHasOnlyItsRuleLines)
{
    EXPECT_EQ(usage("radiodump"), "========= GENERIC USAGE =================\n"
                                  "=========================================\n");
}

TEST_F(Registry, UsageListsModulesNewestFirst)
{
    radiodump_module a = named("first"), b = named("second");
    ASSERT_EQ(radiodump_module_register(&a, sizeof a), 0);
    ASSERT_EQ(radiodump_module_register(&b, sizeof b), 0);
    // The program name is printed just as it was passed in, path included.
    EXPECT_EQ(usage("/usr/sbin/radiodump"), "========= GENERIC USAGE =================\n"
                                            "\t/usr/sbin/radiodump second <ifname> <private args>\n"
                                            "\t/usr/sbin/radiodump first <ifname> <private args>\n"
                                            "=========================================\n");
}

TEST_F(Registry, TwoModulesUnderOneNameLookupAndUnregisterFindTheNewer)
{
    // Once all three are registered, the list reads newer, other, older.
    radiodump_module older = named("htt_fw_stats"), other = named("other");
    radiodump_module newer = named("htt_fw_stats");
    ASSERT_EQ(radiodump_module_register(&older, sizeof older), 0);
    ASSERT_EQ(radiodump_module_register(&other, sizeof other), 0);
    ASSERT_EQ(radiodump_module_register(&newer, sizeof newer), 0);
    EXPECT_EQ(radiodump_find_module("htt_fw_stats"), &newer);

    // Unregistering goes by name: handing in the older record removes the newer one.
    EXPECT_EQ(radiodump_module_unregister(&older), 0);
    EXPECT_EQ(registered(), (std::vector<radiodump_module *>{&other, &older}));
    EXPECT_EQ(radiodump_find_module("htt_fw_stats"), &older);

    // With the newer one gone, the same call now removes the older record itself, and a third call
    // finds no such name left.
    EXPECT_EQ(radiodump_module_unregister(&older), 0);
    EXPECT_EQ(radiodump_find_module("htt_fw_stats"), nullptr);
    EXPECT_EQ(radiodump_module_unregister(&older), -1);
}

TEST_F(Registry, UnregisteringFromTheMiddleRemovesJustThatModule)
{
    radiodump_module a = named("a"), b = named("b"), c = named("c");
    for (radiodump_module *m : {&a, &b, &c})
        ASSERT_EQ(radiodump_module_register(m, sizeof *m), 0);
    // b stands between the two others, so removing it has to join c to a.
    ASSERT_EQ(registered(), (std::vector<radiodump_module *>{&c, &b, &a}));

    radiodump_module by_name = named("b");  // another record with the same name
    EXPECT_EQ(radiodump_module_unregister(&by_name), 0);
    EXPECT_EQ(registered(), (std::vector<radiodump_module *>{&c, &a}));
    // Shows that the linked record was the one taken out, not `by_name`, and that its link was
    // cleared, so it no longer leads into the list.
    EXPECT_EQ(b.next, nullptr);

    EXPECT_EQ(radiodump_module_unregister(&a), 0);  // the tail
    EXPECT_EQ(registered(), (std::vector<radiodump_module *>{&c}));
}

TEST_F(Registry, UnregisterOfAnUnknownNameOrOnAnEmptyRegistryFails)
{
    radiodump_module a = named("a"), missing = named("missing");
    // The first call meets an empty list; those after the registration meet a list whose one entry
    // must survive both a foreign name and a null pointer.
    EXPECT_EQ(radiodump_module_unregister(&a), -1);
    ASSERT_EQ(radiodump_module_register(&a, sizeof a), 0);
    EXPECT_EQ(radiodump_module_unregister(&missing), -1);
    EXPECT_EQ(radiodump_module_unregister(nullptr), -1);
    EXPECT_EQ(registered(), (std::vector<radiodump_module *>{&a}));
}

TEST_F(Registry, ARecordRegisteredTwiceOrWithoutANameIsRefused)
{
    radiodump_module a = named("a"), nameless = named(nullptr);
    ASSERT_EQ(radiodump_module_register(&a, sizeof a), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(radiodump_module_register(&a, sizeof a), -1);
    EXPECT_EQ(radiodump_module_register(&nameless, sizeof nameless), -1);
    // The correct size is passed so that the size check, which would end the process, lets the
    // call through to the null check.
    EXPECT_EQ(radiodump_module_register(nullptr, RADIODUMP_MODULE_SIZE), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("module a is registered already"), std::string::npos) << err;
    // The list did not turn into a loop.
    EXPECT_EQ(registered(), (std::vector<radiodump_module *>{&a}));
}

}  // namespace
