// The system database of a node: sysdb_init's schema and rowctl's forms and errors.
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

// Each test starts with both tools installed and a database freshly made by sysdb_init. Changes
// made through rowctl are checked with sql(), which goes to the file directly, so a fault in the
// tool's own output cannot hide a wrong row.
class SysdbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        node.install_tool("rowctl");
        node.install_tool("sysdb_init");
        // A fatal failure in SetUp keeps the test body from running, so no test works on a node
        // without its schema.
        ASSERT_EQ(node.run({"sysdb_init"}).status, 0);
    }

    std::string db_path() const { return node.path("/etc/system/database/system.db"); }

    // Runs SQL on the database directly; the first column of every row, one a line.
    std::string sql(const std::string &statement)
    {
        sqlite3 *db = nullptr;
        std::string out;
        // sqlite3_open creates a missing file, so a test that expects the database to be absent
        // must not call this helper before checking.
        if (sqlite3_open(db_path().c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt *stmt = nullptr;
            // The tail pointer is null, so text after the first statement is ignored: one call
            // runs one statement.
            if (sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                    const unsigned char *v = sqlite3_column_text(stmt, 0);
                    // A NULL becomes an empty line, so the row still counts but looks the same as
                    // an empty string.
                    out += std::string(v ? reinterpret_cast<const char *>(v) : "") + "\n";
                }
            } else {
                ADD_FAILURE() << sqlite3_errmsg(db) << " in " << statement;
            }
            // The statement has to go before the connection, because sqlite3_close refuses while
            // one is open. After a failed prepare it is null, which finalize accepts.
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return out;
    }

    ts::Result rowctl(const std::vector<std::string> &args)
    {
        // The program name comes first, so an empty args makes a bare "rowctl" call, which the
        // usage case relies on.
        std::vector<std::string> argv{"rowctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return node.run(argv);
    }

    ts::Node node{"sysdb"};
};

TEST_F(SysdbTest, SchemaHasTheColumnsOfTheMeshPrograms)
{
    EXPECT_EQ(sql("SELECT name FROM pragma_table_info('satellites')"),
              "id\nserial_no\nmodel\nmac_bh\nfw_ver\nmac_addrs\nmeta_data\nupnode_id\n"
              "upnode_conn_intf\nupnode_rssi\nip\nhostname\nstatus\nlast_status_change_time\n"
              "fw_upgrade_status\nfw_error_code\n");
    EXPECT_EQ(sql("SELECT name FROM pragma_table_info('clients')"),
              "id\nmac_addr\ncreated_at\nstatus\nlast_conn_time\nupdated_at\nmeta_data\n"
              "connect_iface\nip\nhostname\ndescription\nsatellite_id\nconnection_type\n");
    // pk is the column's place in the primary key, counted from 1, and 0 for a column outside it.
    EXPECT_EQ(sql("SELECT pk FROM pragma_table_info('satellites') WHERE name='id'"), "1\n");
    // Applying it again keeps the rows.
    sql("INSERT INTO satellites (serial_no) VALUES ('S1')");
    EXPECT_EQ(node.run({"sysdb_init"}).status, 0);
    // Joining with || gives NULL as soon as one part is NULL. "S1/0//" therefore proves that the
    // columns left out of the insert default to 0 for status and to an empty string, not NULL, for
    // hostname.
    EXPECT_EQ(sql("SELECT serial_no || '/' || status || '/' || hostname || '/' FROM satellites"),
              "S1/0//\n");
    // One call comes from SetUp and one from this test.
    EXPECT_EQ(node.calls("sysdb_init").size(), 2u);
}

TEST_F(SysdbTest, SelectPrintsColumnLinesPerRow)
{
    // The three mac_addrs values cover JSON text, an empty string and NULL.
    sql("INSERT INTO satellites (id, serial_no, mac_bh, mac_addrs, status) VALUES "
        "(1, 'S1', 'AA:00:00:00:00:01', '{\"wifi0\":\"\"}', 3), (2, 'S2', 'AA:00:00:00:00:02', '', 1), "
        "(3, 'S3', 'AA:00:00:00:00:03', NULL, 3)");
    auto r = rowctl({"select", "satellites", "-c", "mac_bh", "-w", "status=3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "mac_bh = AA:00:00:00:00:01\nmac_bh = AA:00:00:00:00:03\n");
    EXPECT_EQ(r.err, "");

    r = rowctl({"select", "satellites", "-c", "id, mac_addrs"});
    // Rows 2 and 3 print the same line, blank after the equals sign included: print_row writes
    // nothing for a NULL, so the output does not tell it from an empty string.
    EXPECT_EQ(r.out, "id = 1\nmac_addrs = {\"wifi0\":\"\"}\nid = 2\nmac_addrs = \nid = 3\n"
                     "mac_addrs = \n");
    // Options are read as pairs in a loop, so -w may come before -c.
    r = rowctl({"select", "satellites", "-w", "serial_no='S2'", "-c", "status,fw_upgrade_status"});
    EXPECT_EQ(r.out, "status = 1\nfw_upgrade_status = 0\n");
    r = rowctl({"select", "satellites", "-c", "id", "-w", "serial_no='none'"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The journal keeps each argument as its own entry, and front() is the first rowctl call of
    // this test.
    EXPECT_EQ(node.calls("rowctl").front(),
              (std::vector<std::string>{"rowctl", "select", "satellites", "-c", "mac_bh", "-w",
                                        "status=3"}));
}

TEST_F(SysdbTest, UpdateAndDeleteChangeTheMatchingRows)
{
    // A doubled quote is one quote in SQL, so row 2 holds it's.
    sql("INSERT INTO satellites (id, serial_no, status) VALUES (1, 'S1', 1), (2, 'it''s', 1)");
    // The semicolon sits inside a string literal, so SQLite does not end the statement there and
    // the check for a second statement finds nothing.
    auto r = rowctl({"update", "satellites", "-w", "serial_no='it''s'", "-s",
                     "hostname='a b; c', status=3"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Row 1 is id 1, an empty hostname and status 1, hence "11", unchanged. Row 2 is 2, "a b; c"
    // and 3.
    EXPECT_EQ(sql("SELECT id || hostname || status FROM satellites ORDER BY id"), "11\n2a b; c3\n");
    // No matching row is no error.
    EXPECT_EQ(rowctl({"update", "satellites", "-w", "id=9", "-s", "status=0"}).status, 0);
    EXPECT_EQ(rowctl({"delete", "satellites", "-w", "serial_no='S1'"}).status, 0);
    EXPECT_EQ(sql("SELECT id FROM satellites"), "2\n");
    EXPECT_EQ(rowctl({"delete", "clients", "-w", "mac_addr='x'"}).status, 0);
}

TEST_F(SysdbTest, BadCallsAreRefusedWithStatusOne)
{
    // Only serial_no is set: status takes its default 0, and the last check of this test finds the
    // row as id=1.
    sql("INSERT INTO satellites (serial_no) VALUES ('S1')");
    // Most cases stop before the database is opened. The two with a second statement get as far as
    // preparing: the first statement compiles, the tail after the semicolon compiles too, and
    // run() gives up before stepping either.
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"select", "satellites;", "-c", "id"}, "bad table name"},
        {{"select", "sat ellites", "-c", "id"}, "bad table name"},
        {{"select", "1satellites", "-c", "id"}, "bad table name"},
        {{"select", "main.satellites", "-c", "id"}, "bad table name"},
        {{"select", "satellites--", "-c", "id"}, "bad table name"},
        {{"delete", "satellites WHERE 1=1 --", "-w", "id=0"}, "bad table name"},
        {{"select", "", "-c", "id"}, "bad table name"},
        {{}, "usage"},
        {{"select"}, "usage"},
        {{"insert", "satellites", "-c", "id"}, "unknown command"},
        {{"select", "satellites"}, "needs -c"},
        {{"select", "satellites", "-c"}, "needs an argument"},
        {{"select", "satellites", "-c", "id", "-x", "1"}, "unknown option"},
        {{"select", "satellites", "-c", "id", "-s", "status=1"}, "takes no -s"},
        {{"update", "satellites", "-s", "status=1"}, "needs -w"},
        {{"update", "satellites", "-w", "id=1"}, "needs -s"},
        {{"update", "satellites", "-w", "", "-s", "status=1"}, "needs -w"},
        {{"delete", "satellites"}, "needs -w"},
        {{"select", "satellites", "-c", "id", "-w", "1=1; DELETE FROM satellites"},
         "exactly one statement"},
        {{"update", "satellites", "-w", "1=1; DROP TABLE satellites", "-s", "status=1"},
         "exactly one statement"},
    };
    for (const auto &c : cases) {
        auto r = rowctl(c.args);
        // Brackets keep empty arguments and blanks visible in a failure message, as in
        // [select][][-c][id].
        std::string shown;
        for (const auto &a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(r.status, 1) << shown;
        // Only a part is matched, because the message also carries the tool's name and sometimes
        // the usage text.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << ": " << r.err;
        // This matters for the select with a DELETE behind it: its first half matches the row, yet
        // nothing may be printed, so the tail must be checked before the first step.
        EXPECT_EQ(r.out, "") << shown;
    }
    // Nothing was changed by any of them.
    EXPECT_EQ(sql("SELECT serial_no || status FROM satellites"), "S10\n");
    // A trailing semicolon, blank or comment is still one statement.
    EXPECT_EQ(rowctl({"select", "satellites", "-c", "serial_no", "-w", "id=1; -- note"}).out,
              "serial_no = S1\n");
}

TEST_F(SysdbTest, FailedStatementsPrintTheSqliteError)
{
    auto r = rowctl({"select", "satellites", "-c", "no_such_column"});
    EXPECT_EQ(r.status, 2);
    // The column is unknown when the statement is prepared, so no row is touched and the exit
    // status is 2, not the 1 of a bad call.
    EXPECT_EQ(r.err, "rowctl: no such column: no_such_column\n");
    // The name is a plain identifier and passes rowctl's own check; it is SQLite that rejects it.
    r = rowctl({"update", "nosuchtable", "-w", "id=1", "-s", "status=1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "rowctl: no such table: nosuchtable\n");
    r = rowctl({"select", "satellites", "-c", "id", "-w", "status = = 3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("syntax error"), std::string::npos) << r.err;

    // Without a database nothing is created.
    node.remove("/etc/system/database/system.db");
    // rowctl opens without the create flag, so the missing file is an error. The message ends with
    // the path in brackets, hence the partial match below.
    r = rowctl({"select", "satellites", "-c", "id"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unable to open database file"), std::string::npos) << r.err;
    EXPECT_FALSE(node.exists("/etc/system/database/system.db"));
}

}  // namespace
