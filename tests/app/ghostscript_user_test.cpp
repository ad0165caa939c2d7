// Ghostscript's temporary files: each run has a folder of its own, closed to others, that
// goes with everything in it; the removal never follows a link out of the folder; the
// environment names the folder and nothing of the server's.
#include "app/ghostscript_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path) {
    std::ofstream(path) << "%PDF-1.4 a copy of a document\n";
}

TEST(GhostscriptTempDir, IsPrivateAndGoesWithWhatItHolds) {
    std::string path;
    {
        GhostscriptTempDir dir;
        ASSERT_FALSE(dir.path().empty()) << dir.error();
        path = dir.path();
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        WriteFile(path + "/gs_a1b2c3");
        ASSERT_EQ(mkdir((path + "/sub").c_str(), 0700), 0);
        WriteFile(path + "/sub/gs_deeper");
    }
    EXPECT_FALSE(Exists(path));
}

TEST(GhostscriptTempDir, RemovalLeavesWhatLinksPointAt) {
    char outsideName[] = "/tmp/velquin-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outsideName), nullptr);
    const std::string outside = outsideName;
    WriteFile(outside + "/keep");
    std::string path;
    {
        GhostscriptTempDir dir;
        ASSERT_FALSE(dir.path().empty());
        path = dir.path();
        ASSERT_EQ(symlink(outside.c_str(), (path + "/to-folder").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/keep").c_str(), (path + "/to-file").c_str()), 0);
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(Exists(outside + "/keep"));
    EXPECT_TRUE(RemoveFolderTree(outside));
    EXPECT_FALSE(Exists(outside));
    // A folder that is not there any more counts as removed.
    EXPECT_TRUE(RemoveFolderTree(outside));
}

TEST(GhostscriptEnvironment, NamesTheRunsFolderAndNothingElse) {
    setenv("VELQUIN_SECRET", "server-only", 1);
    EXPECT_EQ(GhostscriptEnvironment("/tmp/velquin-gs-abc123"),
              (std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C",
                                        "TMPDIR=/tmp/velquin-gs-abc123"}));
    unsetenv("VELQUIN_SECRET");
}

}  // namespace
