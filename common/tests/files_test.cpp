/*
 * Runs write_file_atomic on real files in temporary folders and checks the resulting mode, what a
 * concurrent reader can see, and what a failure reports. Each test also lists the folder
 * afterwards for names it did not expect, which is how a temporary file left behind by the writer
 * would show up.
 */
#include "files.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct temp_folder : ts::temp_folder {
    temp_folder() : ts::temp_folder("files") {}
    // Every file but the ones named.
    std::vector<std::string> others(const std::vector<std::string> &known) const
    {
        std::vector<std::string> out;
        // Looks at the top level only, and the order of directory entries is unspecified, so
        // callers test just for emptiness.
        for (const auto &e : fs::directory_iterator(path)) {
            std::string name = e.path().filename().string();
            bool is_known = false;
            for (const auto &k : known)
                is_known = is_known || k == name;
            if (!is_known)
                out.push_back(name);
        }
        return out;
    }
};

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A failed
// stat gives 0, which equals no mode expected below.
unsigned mode_of(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(AtomicFile, ModeKeptOrSet)
{
    // With kept, the mode argument counts only for a new file: an existing 0640 stays 0640
    // although 0644 is passed. With set it wins, so 0640 becomes 0600. The before column is unused
    // when the file does not exist.
    struct row {
        bool exists;
        unsigned before, mode;
        file_mode how;
        unsigned after;
    } rows[] = {
        {false, 0, 0644, file_mode::kept, 0644},
        {false, 0, 0600, file_mode::kept, 0600},
        {true, 0640, 0644, file_mode::kept, 0640},
        {true, 0755, 0600, file_mode::kept, 0755},
        {true, 0640, 0600, file_mode::set, 0600},
        {false, 0, 0600, file_mode::set, 0600},
    };
    for (const auto &r : rows) {
        temp_folder dir;
        std::string path = dir.path + "/config";
        if (r.exists) {
            // Seeding with set gives the old file exactly the row's mode; the assertion after it
            // stops the test if the starting point is wrong.
            ASSERT_TRUE(write_file_atomic(path, "old\n", r.before, file_mode::set));
            ASSERT_EQ(mode_of(path), r.before);
        }
        ASSERT_TRUE(write_file_atomic(path, "new\n", r.mode, r.how));
        EXPECT_EQ(read_file(path), "new\n");
        EXPECT_EQ(mode_of(path), r.after) << std::oct << r.before << " " << r.mode;
        EXPECT_TRUE(dir.others({"config"}).empty());
    }
}

TEST(AtomicFile, TwoWritersOfOneFileNeverMixTheirTexts)
{
    temp_folder dir;
    std::string path = dir.path + "/state";
    // Different letters and lengths make a mixed or shortened text differ from both: a whole read
    // is 65536 times a or 98304 times b.
    const std::string a(64 * 1024, 'a'), b(96 * 1024, 'b');
    // The file has to exist before the reader starts, or an early read could find no text and be
    // counted as torn.
    ASSERT_TRUE(write_file_atomic(path, a));
    std::atomic<int> failures{0};
    auto writer = [&](const std::string &text) {
        for (int i = 0; i < 200; ++i)
            if (!write_file_atomic(path, text))
                ++failures;
    };
    std::atomic<bool> done{false};
    // Only the reader thread appends here, and the main thread looks after joining it, so no lock
    // is needed.
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (!done) {
            std::string seen = read_file(path);
            if (seen != a && seen != b)
                torn.push_back(seen.substr(0, 16) + "... " + std::to_string(seen.size()));
        }
    });
    std::thread w1(writer, a), w2(writer, b);
    w1.join();
    w2.join();
    // Set after both writers have ended, so the reader runs alongside them until their last write.
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    // The message is evaluated only when the check fails, and then torn has an element for front()
    // to return.
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, the first " << torn.front();
    EXPECT_TRUE(dir.others({"state"}).empty());
}

TEST(AtomicFile, AFailureSaysWhichStepAndLeavesNothing)
{
    temp_folder dir;
    // A folder in the way: the rename fails, the folder stays, the temporary goes.
    fs::create_directory(dir.path + "/folder");
    std::string error;
    // Cleared first, so that a nonzero value afterwards comes from the call.
    errno = 0;
    EXPECT_FALSE(write_file_atomic(dir.path + "/folder", "text", 0644, file_mode::kept, &error));
    EXPECT_NE(errno, 0);
    // rfind with position 0 matches only at the start, which makes this a prefix test; the
    // system's reason after the colon is left open.
    EXPECT_EQ(error.rfind("cannot replace " + dir.path + "/folder: ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(dir.path + "/folder"));
    EXPECT_TRUE(dir.others({"folder"}).empty());

    // With the parent folder missing, the failure comes a step earlier, at creating the temporary,
    // and the message names that file beside the target.
    EXPECT_FALSE(write_file_atomic(dir.path + "/missing/file", "text", 0644, file_mode::kept, &error));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(error.rfind("cannot create " + dir.path + "/missing/file.tmp-", 0), 0u) << error;
}
