#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/small_disk.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    std::string text;
    EXPECT_TRUE(ReadWholeFile(path, text));
    return text;
}

// The names in the folder but the filler, so that a temporary left behind shows.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// On a full disk both forms of the writer keep the old file whole, leave no temporary behind, and say
// which file failed and why; once there is room again the same write succeeds.
TEST(AtomicFile, AFullDiskKeepsTheOldFileAndLeavesNoTemporary) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& path, int& err)> write;
    } cases[] = {
        {"whole",
         [](const std::string& path, int& err) { return WriteFileAtomically(path, "new text", 0600, &err); }},
        {"in pieces",
         [](const std::string& path, int& err) {
             AtomicFileWriter file(path);
             for (int i = 0; i < 3; ++i) file.write("piece ");
             std::string error = file.commit(0644);
             err = file.errorNumber();
             return error;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SmallDisk disk;
        const std::string path = disk.file("kept.txt");
        int err = -1;
        ASSERT_EQ(WriteFileAtomically(path, "old text", 0600, &err), "");
        EXPECT_EQ(err, 0);
        disk.Fill();
        const std::string error = c.write(path, err);
        disk.Free();
        EXPECT_EQ(error, "Cannot write " + path + ": " + disk.cause());
        EXPECT_EQ(err, disk.mounted() ? ENOSPC : EFBIG);
        EXPECT_EQ(Read(path), "old text");
        EXPECT_EQ(Names(disk.path()), std::vector<std::string>{"kept.txt"});
        EXPECT_EQ(c.write(path, err), "");
        EXPECT_NE(Read(path), "old text");
    }
}

// A target that cannot be replaced (a folder holds its name) is named, with the cause.
TEST(AtomicFile, AFailedRenameNamesTheTargetAndRemovesTheTemporary) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "target" / "inside");
    EXPECT_EQ(WriteFileAtomically(dir.file("target"), "x", 0600),
              "Cannot replace " + dir.file("target") + ": Is a directory");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"});
}

}  // namespace
}  // namespace kv
