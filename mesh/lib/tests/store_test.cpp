// The store access against a real database: our rowctl and sysdb_init, the real sqlite3.
#include "store.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The store tools run for real.
command_runner &sys = system_commands();

// A node with a fresh system database; this test process acts as one of its programs.
class StoreTest : public ::testing::Test {
protected:
    // Installs the tools and creates the database, then switches this process to the node. The
    // node's bin folder comes first in PATH so that its rowctl is found, with the old PATH behind
    // it for the other programs.
    void SetUp() override
    {
        for (const char *tool : {"rowctl", "sysdb_init"})
            node.install_tool(tool);
        ASSERT_EQ(node.run({"sysdb_init"}).status, 0);
        const char *path = std::getenv("PATH");
        // Copied into a string, because the pointer from getenv may no longer be valid once setenv
        // changes PATH.
        old_path = path ? path : "";
        setenv("NODE_ROOT", node.root().c_str(), 1);
        setenv("PATH", (node.root() + "/bin:" + old_path).c_str(), 1);
    }
    // The environment belongs to the whole process, and one test replaces PATH with a useless one,
    // so the saved value is put back after each test.
    void TearDown() override
    {
        unsetenv("NODE_ROOT");
        setenv("PATH", old_path.c_str(), 1);
    }

    // A column as the real sqlite3 shows it in hexadecimal, so that the exact stored bytes show.
    std::string stored_hex(const std::string &column, const std::string &where)
    {
        return store_sql_first(sys, "SELECT hex(" + column + ") FROM satellites WHERE " + where,
                               4096);
    }

    // Upper-case digits, to match SQLite's hex(): "it's" gives 69742773.
    static std::string hex(const std::string &text)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        // Unsigned, so that bytes from 0x80 up do not shift to a negative index.
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    ts::Node node{"store"};
    std::string old_path;
};

TEST(StoreLiteral, DoublesQuotesInsideSingleQuotes)
{
    // Just the single quote is special inside an SQL literal and gets doubled; semicolons and
    // dashes stay as they are. A value of two quotes becomes six: four for the value and two
    // around it.
    struct {
        const char *value, *literal;
    } cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "'it''s'"},
        {"''", "''''''"},
        {"a'b'c", "'a''b''c'"},
        {"x'; DROP TABLE satellites; --", "'x''; DROP TABLE satellites; --'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sql_literal(c.value), c.literal) << c.value;
}

TEST(StoreOutput, ReadsColumnLines)
{
    // The first " = " of a line ends the name, so "a = b" survives as a value. A line without that
    // separator continues the value before it, as "lines" does here.
    auto fields = store_fields("id = 1\nmac_addrs = {\"wifi0\":\"\"}\nhostname = \nnote = a = b\n"
                               "id = 2\nmac_addrs = x\nhostname = two\nlines\nnote = \n");
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"id", "1"}));
    EXPECT_EQ(fields[1].second, "{\"wifi0\":\"\"}");
    EXPECT_EQ(fields[2].second, "");
    EXPECT_EQ(fields[3].second, "a = b");
    EXPECT_EQ(fields[4], (std::pair<std::string, std::string>{"id", "2"}));
    EXPECT_EQ(fields[6].second, "two\nlines");  // a value holding a line feed
    EXPECT_EQ(store_field("status = 3\nfw_upgrade_status = -2", "fw_upgrade_status"), "-2");
    // A missing column and an empty value both read as "", so a caller cannot tell them apart by
    // this result.
    EXPECT_EQ(store_field("status = 3", "hostname"), "");
    EXPECT_EQ(store_field("", "status"), "");
    EXPECT_TRUE(store_fields("").empty());
}

TEST(StoreOutput, ReadsIntegers)
{
    // Leading blanks and a sign are accepted and reading stops at the first other character. Text
    // without a number gives 0, the same as a stored 0.
    struct {
        const char *text;
        long value;
    } cases[] = {{"42", 42}, {"  -7", -7}, {"+5", 5}, {"12abc", 12}, {"abc", 0}, {"", 0},
                 {"\n", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(store_int(c.text), c.value) << c.text;
}

TEST_F(StoreTest, HostileValuesPassUnchangedAndNeverChangeAStatement)
{
    // A shell that expanded one of the values below would create this file, so its absence at the
    // end shows that no value was run as a command.
    const std::string marker = node.path("/tmp/pwned");
    const std::vector<std::string> values = {
        "it's",
        "a b  c\t",
        "x'; DROP TABLE satellites; --",
        "'); DELETE FROM satellites; --",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "line1\nline2",
        "\"double\" \\back\\slash %s%n",
        "; touch " + marker + " ;",
    };
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string &v = values[i];
        SCOPED_TRACE(v);
        // Each value starts with an empty table, which makes the row counts of 1 and 0 below
        // exact.
        ASSERT_EQ(store_sql(sys, "DELETE FROM satellites"), 0);
        ASSERT_EQ(store_sql(sys, "INSERT INTO satellites (serial_no, hostname, mac_bh, status) "
                                 "VALUES (" + sql_literal(v) + ", " + sql_literal(v) + ", " +
                                 sql_literal(v) + ", 1)"),
                  0);
        // Found by the value itself, updated and read back through rowctl.
        std::string where = "serial_no=" + sql_literal(v);
        // The update changes hostname and status but not serial_no, so the same condition still
        // finds the row for the select and the delete.
        EXPECT_EQ(store_update(sys, "satellites", where,
                               "hostname=" + sql_literal(v + "!") + ", status=3"),
                  0);
        char out[1024];
        EXPECT_EQ(store_select(sys, "satellites", "serial_no,hostname,mac_bh,status", where, out,
                               sizeof out),
                  0);
        EXPECT_EQ(store_field(out, "serial_no"), v);
        EXPECT_EQ(store_field(out, "hostname"), v + "!");
        EXPECT_EQ(store_field(out, "mac_bh"), v);
        EXPECT_EQ(store_field(out, "status"), "3");
        // Compares the stored bytes themselves, apart from the way rowctl prints them and
        // store_field reads them.
        EXPECT_EQ(stored_hex("mac_bh", where), hex(v));
        EXPECT_EQ(store_sql_int(sys, "SELECT count(*) FROM satellites"), 1);
        EXPECT_EQ(store_delete(sys, "satellites", where), 0);
        EXPECT_EQ(store_sql_int(sys, "SELECT count(*) FROM satellites"), 0);
    }
    EXPECT_FALSE(node.exists("/tmp/pwned"));
    // Every rowctl call was one argument vector, the values inside whole.
    auto calls = node.calls("rowctl");
    // Update, select and delete go through rowctl, once each per value; the plain SQL calls do
    // not. Index 1 is thus the select for the first value.
    ASSERT_EQ(calls.size(), 3 * values.size());
    EXPECT_EQ(calls[1], (std::vector<std::string>{"rowctl", "select", "satellites", "-c",
                                                  "serial_no,hostname,mac_bh,status", "-w",
                                                  "serial_no=" + sql_literal(values[0])}));
}

TEST_F(StoreTest, SelectByStatusPrintsOneLinePerNode)
{
    ASSERT_EQ(store_sql(sys, "INSERT INTO satellites (mac_bh, status) VALUES "
                        "('AA:00:00:00:00:01', 3), ('AA:00:00:00:00:02', 1), "
                        "('AA:00:00:00:00:03', 3)"),
              0);
    char out[512];
    EXPECT_EQ(store_select(sys, "satellites", "mac_bh", "status=3", out, sizeof out), 0);
    // The captured text ends without a line feed, although one separates the rows.
    EXPECT_STREQ(out, "mac_bh = AA:00:00:00:00:01\nmac_bh = AA:00:00:00:00:03");
    // Without a condition every row; a capture keeps at most size - 1 characters.
    char small[10];
    EXPECT_EQ(store_select(sys, "satellites", "mac_bh", "", small, sizeof small), 0);
    // Ten bytes hold nine characters and the closing zero, which is exactly "mac_bh = " with its
    // trailing blank.
    EXPECT_STREQ(small, "mac_bh = ");
    // An empty condition leaves out -w altogether instead of passing an empty word.
    EXPECT_EQ(node.calls("rowctl").back(),
              (std::vector<std::string>{"rowctl", "select", "satellites", "-c", "mac_bh"}));
}

TEST_F(StoreTest, EmptyOutputMeansNoValue)
{
    // The old text shows that the buffer is emptied even when no row matches. That case returns 0,
    // so an empty result is not a failure.
    char out[64] = "stale";
    EXPECT_EQ(store_select(sys, "satellites", "id", "serial_no='none'", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(store_sql_first(sys, "SELECT hostname FROM satellites WHERE id=99", 64), "");
    EXPECT_EQ(store_sql_int(sys, "SELECT id FROM satellites WHERE serial_no='none'"), 0);
    ASSERT_EQ(store_sql(sys, "INSERT INTO satellites (id, serial_no) VALUES (7, 'S7'), (8, 'S8')"),
              0);
    EXPECT_EQ(store_sql_int(sys, "SELECT id FROM satellites ORDER BY id"), 7);  // the first line
    EXPECT_EQ(store_sql_first(sys, "SELECT serial_no FROM satellites ORDER BY id DESC", 64), "S8");
    // A room of 2 leaves one character beside the closing zero, so "S8" is cut to "S".
    EXPECT_EQ(store_sql_first(sys, "SELECT serial_no FROM satellites ORDER BY id DESC", 2), "S");
}

TEST_F(StoreTest, FailuresGiveTheToolsExitCode)
{
    char out[64];
    // The test accepts any nonzero exit code here, and the buffer is left empty.
    EXPECT_NE(store_select(sys, "satellites", "no_such_column", "", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_NE(store_update(sys, "satellites", "id=1", "no_such_column=1"), 0);
    EXPECT_NE(store_sql(sys, "SELECT * FROM no_such_table"), 0);
    EXPECT_EQ(store_sql_first(sys, "SELECT * FROM no_such_table", 64), "");
    // Without the tools nothing can start.
    setenv("PATH", "/nonexistent", 1);
    // -1 means that the tool could not be started, as opposed to an exit code from a tool that
    // ran.
    EXPECT_EQ(store_select(sys, "satellites", "id", "", out, sizeof out), -1);
    EXPECT_EQ(store_delete(sys, "satellites", "id=1"), -1);
    EXPECT_EQ(store_sql(sys, "SELECT 1"), -1);
    // store_sql_int has no way to report the failure: its 0 looks like a stored 0.
    EXPECT_EQ(store_sql_int(sys, "SELECT 1"), 0);
}

TEST_F(StoreTest, ClientStatusBitsMoveAsTheReportsExpect)
{
    // The two status updates of a client report on the real schema: 4 -> 3, 7 -> 3, 1 -> 1.
    struct {
        int before, after;
    } cases[] = {{4, 3}, {7, 3}, {1, 1}, {0, 1}, {6, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        ASSERT_EQ(store_sql(sys, "DELETE FROM clients"), 0);
        ASSERT_EQ(store_sql(sys, "INSERT INTO clients (mac_addr, created_at, status) VALUES "
                            "('aa:bb:cc:dd:ee:ff', datetime(), " +
                            std::to_string(c.before) + ")"),
                  0);
        std::string mac = "mac_addr=" + sql_literal("aa:bb:cc:dd:ee:ff");
        // Sets bit 0 where it is still clear. A status of 7 or 1 matches no row, and that still
        // counts as success.
        EXPECT_EQ(store_update(sys, "clients", mac + " AND (status & 1)=0",
                               "status=(status | (1 << 0)), last_conn_time=datetime()"),
                  0);
        // In SQLite & and | have equal precedence and group from the left, so bit 2 is first
        // copied to bit 1 and then cleared from the whole result. A status of 4 became 5 above; 5
        // | 2 = 7, and without bit 2 that is 3. With C's precedence the 7 would stay.
        EXPECT_EQ(store_sql(sys, "UPDATE clients SET status=((status | ((status & (1 << 2)) >> 1) "
                                 "& (~(1 << 2)))), connection_type=2 WHERE " +
                                 mac),
                  0);
        EXPECT_EQ(store_sql_int(sys, "SELECT status FROM clients WHERE " + mac), c.after);
    }
    // A new row's connection type reads as empty until a report sets it.
    ASSERT_EQ(store_sql(sys, "INSERT INTO clients (mac_addr) VALUES ('11:22:33:44:55:66')"), 0);
    char out[128];
    // The columns are unset in this row, and each still prints its name with nothing behind the
    // separator.
    store_select(sys, "clients", "connection_type,description", "mac_addr='11:22:33:44:55:66'", out,
                 sizeof out);
    EXPECT_STREQ(out, "connection_type = \ndescription = ");
}

}  // namespace
