#include "common/app_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME into a fresh temporary folder and restores them after.
class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.path();
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        Set("HOME", (root_ / "home").string());
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) value ? Set(name, *value) : (void)::unsetenv(name.c_str());
    }
    static void Set(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::string Home() const { return (root_ / "home").string(); }

    test::TempDir dir_{"kv_home"};
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TempHome, DataFolderUnderXdgDataHomeIsCreatedOnRequest) {
    Set("XDG_DATA_HOME", (root_ / "data" / "deep").string());
    const std::string expected = (root_ / "data" / "deep" / "Korvelant").string() + "/";

    EXPECT_EQ(GetAppDataFolder(false), expected);
    EXPECT_FALSE(fs::exists(expected));
    EXPECT_EQ(GetAppDataFolder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(GetAppDataFolder(true), expected);  // already there: no error, same path
}

TEST_F(TempHome, DataFolderDefaultsUnderHome) {
    EXPECT_EQ(GetAppSupportFolder(), Home() + "/.local/share/");
    EXPECT_EQ(GetAppDataFolder(false), Home() + "/.local/share/Korvelant/");
    // A relative XDG_DATA_HOME is not valid and is ignored, as is a trailing slash on the home.
    Set("XDG_DATA_HOME", "relative/data");
    Set("HOME", Home() + "/");
    EXPECT_EQ(GetAppDataFolder(false), Home() + "/.local/share/Korvelant/");
}

TEST_F(TempHome, UserFoldersFollowUserDirsFile) {
    EXPECT_EQ(GetDesktopFolder(), Home() + "/Desktop/");
    EXPECT_EQ(GetDocumentsDataFolder(), Home() + "/Documents/Korvelant");
    EXPECT_TRUE(fs::is_directory(Home() + "/Documents/Korvelant"));

    Set("XDG_CONFIG_HOME", (root_ / "cfg").string());
    fs::create_directories(root_ / "cfg");
    std::ofstream(root_ / "cfg" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\n"
        << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        << "XDG_DOCUMENTS_DIR=\"" << (root_ / "docs").string() << "/\"\n";
    EXPECT_EQ(GetDesktopFolder(), Home() + "/Schreibtisch/");
    EXPECT_EQ(GetDocumentsDataFolder(), (root_ / "docs" / "Korvelant").string());
    EXPECT_EQ(GetPreferencesFolder(), (root_ / "cfg").string());
}

// A data folder someone else could write into is refused: another user's (root aside) or everyone's.
TEST_F(TempHome, ADataFolderOthersCanWriteIsRefused) {
    const std::string folder = GetAppDataFolder(true);
    const std::string name = folder.substr(0, folder.size() - 1);
    struct Case {
        const char* what;
        uid_t owner;
        fs::perms mode;
        std::string problem;
    };
    std::vector<Case> cases = {
        {"own", ::geteuid(), fs::perms(0755), ""},
        {"own, group may write", ::geteuid(), fs::perms(0775), ""},
        {"writable by all", ::geteuid(), fs::perms(0777),
         "the data folder " + name +
             " may be written by every user, who could plant settings and tasks in it: it is not used. Take "
             "that right away (chmod o-w " +
             name + ")."},
    };
    if (::geteuid() == 0)  // only root can give a folder away
        cases.push_back(
            {"another user's", 65534, fs::perms(0755),
             "the data folder " + name +
                 " belongs to another user (uid 65534), who could plant settings and tasks in it: it "
                 "is not used. Remove it, or make it yours (chown)."});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chown(name.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        fs::permissions(name, c.mode);
        EXPECT_EQ(DataFolderTrustProblem(folder), c.problem);
    }
    ASSERT_EQ(::chown(name.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(DataFolderTrustProblem(folder + "missing/"), "");
}

TEST(AppIdentity, VersionAndNameComeFromTheBuild) {
    EXPECT_EQ(GetAppVersion(), "1.0.0");
    EXPECT_EQ(GetAppName(), "Korvelant");
}

TEST(AppIdentity, ResourcesLieBesideTheExecutable) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(BundlePath(), exe.parent_path().string());
    EXPECT_EQ(ResourcesPath(), exe.parent_path().string() + "/");
}

TEST(AppIdentity, AnInstalledTreeKeepsItsResourcesUnderShare) {
    test::TempDir dir{"kv_tree"};
    const fs::path root = dir.path();
    fs::create_directories(root / "installed/bin");
    fs::create_directories(root / "installed/share/korvelant");
    fs::create_directories(root / "build/bin");
    // A file of that name is no folder of resources.
    fs::create_directories(root / "odd/bin");
    fs::create_directories(root / "odd/share");
    std::ofstream(root / "odd/share/korvelant") << "x";
    struct Case {
        std::string folder;
        std::string expected;
    } cases[] = {
        {(root / "installed/bin").string(), (root / "installed/share/korvelant/").string()},
        {(root / "installed/bin/").string(), (root / "installed/share/korvelant/").string()},
        {(root / "build/bin").string(), (root / "build/bin/").string()},
        {(root / "odd/bin").string(), (root / "odd/bin/").string()},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ResourcesFolderFor(c.folder), c.expected) << c.folder;
}

}  // namespace
}  // namespace kv
