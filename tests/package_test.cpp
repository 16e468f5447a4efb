// The Debian package and the installed tree: tools/package builds a package whose control fields and
// contents are those a user's apt expects, and what `cmake --install` lays out passes the validators of
// its kinds (menu entries, AppStream, manual pages, the service unit) and finds its resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/require_tool.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Each line gets its own newline, so failure messages show a tool's output one line per line.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// code holds what Wait returned. Comparing the optional with 0 fails both for a non-zero exit and
// for no value at all.
struct ToolRun {
    std::optional<int> code;
    std::vector<std::string> lines;
};

// Runs the program to its end, waiting up to limit (120 s by default), and collects its output
// only after the wait.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, std::chrono::seconds limit = 120s) {
    ChildProcess child(program, args, env);
    ToolRun r;
    r.code = child.Wait(limit);
    r.lines = child.Lines();
    return r;
}

// Each icon name gets one PNG per size plus one SVG: 2 × (9 + 1) = 20 icon files, on top of the 7
// listed below.
const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
const char* kIconNames[] = {"example.korvelant.Client", "example.korvelant.Server"};

// The files every installed tree holds, relative to its prefix.
std::vector<std::string> InstalledFiles() {
    std::vector<std::string> files = {
        "bin/KorvelantClient",
        "bin/KorvelantServer",
        "share/korvelant/korvelant.pdf",
        "share/doc/korvelant/copyright",
        "share/applications/example.korvelant.Client.desktop",
        "share/applications/example.korvelant.Server.desktop",
        "share/metainfo/example.korvelant.Client.metainfo.xml",
    };
    for (const char* name : kIconNames) {
        files.push_back(std::string("share/icons/hicolor/scalable/apps/") + name + ".svg");
        for (int size : kIconSizes)
            files.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                            "/apps/" + name + ".png");
    }
    return files;
}

// Width and height from a PNG's header.
std::pair<int, int> PngSize(const fs::path& file) {
    // A PNG starts with an 8-byte signature, a 4-byte chunk length and the IHDR type, then width
    // at byte 16 and height at byte 20, both big-endian. A missing or short file leaves h zeroed,
    // and {0, 0} fails every size check.
    std::ifstream in(file, std::ios::binary);
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    // Reads four bytes big-endian: 00 00 01 00 gives 256.
    auto be = [&](int at) { return (h[at] << 24) | (h[at + 1] << 16) | (h[at + 2] << 8) | h[at + 3]; };
    return {be(16), be(20)};
}

// The Debian tools the package and its checks need (tools/bootstrap installs them).
bool HasPackagingTools() {
    // The tools are looked for at fixed /usr/bin paths, not on PATH. If any one is missing, both
    // tests skip.
    for (const char* tool :
         {"/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps", "/usr/bin/desktop-file-validate",
          "/usr/bin/appstreamcli", "/usr/bin/groff", "/usr/bin/systemd-analyze", "/usr/bin/man"})
        if (!fs::exists(tool)) return false;
    return true;
}

TEST(Package, ControlFieldsAndContentsAreThoseAptExpects) {
    KV_SKIP_WITHOUT(HasPackagingTools(), "the Debian packaging tools are not installed");
    TempDir out{"kvpkg"};
    // The packaging script gets the build directory through KV_BUILD_DIR and a longer 240 s limit
    // than other tools.
    const ToolRun built =
        RunTool(std::string(KV_SOURCE_DIR) + "/tools/package",
                {"--no-build", "--no-lint", "--out", out.str()}, {{"KV_BUILD_DIR", KV_BUILD_DIR}}, 240s);
    ASSERT_EQ(built.code, 0) << Joined(built.lines);
    const std::string deb = out.file(std::string("korvelant_") + KV_PROJECT_VERSION + "_amd64.deb");
    // The script's last output line must be exactly the package path, named from package, version
    // and architecture.
    ASSERT_EQ(built.lines.back(), deb);

    const ToolRun info = RunTool("/usr/bin/dpkg-deb", {"-f", deb});
    ASSERT_EQ(info.code, 0) << Joined(info.lines);
    // The fields are joined into one text, and the multiline flag below makes ^ and $ match at
    // each line break. The Description pattern asks for a summary followed by at least one
    // continuation line starting with a space.
    const std::string control = Joined(info.lines);
    const std::vector<std::string> fields = {
        "^Package: korvelant$",
        std::string("^Version: ") + KV_PROJECT_VERSION + "$",
        "^Architecture: amd64$",
        "^Maintainer: [^<]+ <[^@ ]+@[^> ]+>$",
        "^Section: net$",
        "^Description: \\S.*\\n( \\S.*\\n)+",
        // From the binaries: the C library, the C++ run time and Qt's libraries, with their versions.
        "^Depends: .*libc6 \\(>= [0-9.]+\\)",
        "^Depends: .*libstdc\\+\\+6 \\(>= ",
        "^Depends: .*libqt6core6 \\(>= ",
        "^Depends: .*libqt6widgets6 \\(>= ",
        "^Depends: .*libqt6charts6 \\(>= ",
        "^Depends: .*qt6-qpa-plugins",
    };
    for (const auto& f : fields)
        EXPECT_TRUE(std::regex_search(control, std::regex(f, std::regex::multiline))) << f << "\n" << control;

    const ToolRun listing = RunTool("/usr/bin/dpkg-deb", {"-c", deb});
    ASSERT_EQ(listing.code, 0) << Joined(listing.lines);
    std::set<std::string> paths;
    for (const auto& line : listing.lines) {
        std::smatch m;
        // Lines from dpkg-deb -c list mode, owner/group, size, date and a ./path. Every entry must
        // be owned by root/root. Directories end in '/', so the bin directory itself reads as
        // "usr/bin/".
        ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(^(\S+) root/root .* \./(\S*)$)"))) << line;
        paths.insert(m[2].str());
        // Every file under usr/bin, but not the directory itself, must have mode 0755.
        if (m[2].str().rfind("usr/bin/", 0) == 0 && m[2].str() != "usr/bin/") {
            EXPECT_EQ(m[1].str(), "-rwxr-xr-x") << line;
        }
    }
    std::vector<std::string> expected;
    // The package holds the installed tree under usr/, plus compressed docs and man pages, the
    // unit under /lib, and two files under /etc.
    for (const auto& f : InstalledFiles()) expected.push_back("usr/" + f);
    for (const char* f :
         {"usr/share/doc/korvelant/changelog.gz", "usr/share/man/man1/KorvelantClient.1.gz",
          "usr/share/man/man1/KorvelantServer.1.gz", "lib/systemd/system/korvelant-server.service",
          "etc/default/korvelant-server", "etc/ufw/applications.d/korvelant-server"})
        expected.push_back(f);
    for (const auto& f : expected) EXPECT_EQ(paths.count(f), 1u) << f << " missing";
    // Configuration must not land under usr/etc, and the unit must not land under usr/lib/systemd;
    // both belong under the root.
    for (const auto& p : paths) {
        EXPECT_EQ(p.rfind("usr/etc", 0), std::string::npos) << p;
        EXPECT_EQ(p.rfind("usr/lib/systemd", 0), std::string::npos) << p;
    }

    // What dpkg keeps across a removal is exactly the files under /etc.
    TempDir control_dir{"kvpkgctl"};
    // dpkg-deb -e extracts the control area. Its conffiles must list exactly these two paths, in
    // this order.
    const ToolRun unpacked = RunTool("/usr/bin/dpkg-deb", {"-e", deb, control_dir.file("DEBIAN")});
    ASSERT_EQ(unpacked.code, 0) << Joined(unpacked.lines);
    std::ifstream conffiles(control_dir.file("DEBIAN/conffiles"));
    std::vector<std::string> kept;
    for (std::string line; std::getline(conffiles, line);) kept.push_back(line);
    EXPECT_EQ(kept, (std::vector<std::string>{"/etc/default/korvelant-server",
                                              "/etc/ufw/applications.d/korvelant-server"}));
}

TEST(Package, TheInstalledTreePassesItsValidatorsAndFindsItsGuide) {
    KV_SKIP_WITHOUT(HasPackagingTools(), "the Debian packaging tools are not installed");
    TempDir tree{"kvinst"};
    // Installing into a temporary prefix ending in usr gives the same layout as the package.
    const fs::path prefix = tree.path() / "usr";
    const ToolRun installed =
        RunTool("/usr/bin/cmake", {"--install", KV_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(installed.code, 0) << Joined(installed.lines);
    for (const auto& f : InstalledFiles()) EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f;
    for (const char* name : kIconNames) {
        for (int size : kIconSizes) {
            const auto file = prefix / ("share/icons/hicolor/" + std::to_string(size) + "x" +
                                        std::to_string(size) + "/apps/" + name + ".png");
            // Each PNG's header must give the size its directory name states.
            EXPECT_EQ(PngSize(file), std::make_pair(size, size)) << file;
        }
    }

    struct Check {
        std::string tool;
        std::vector<std::string> args;
    } checks[] = {
        {"/usr/bin/desktop-file-validate",
         {(prefix / "share/applications/example.korvelant.Client.desktop").string(),
          (prefix / "share/applications/example.korvelant.Server.desktop").string()}},
        {"/usr/bin/appstreamcli",
         {"validate", "--no-net",
          (prefix / "share/metainfo/example.korvelant.Client.metainfo.xml").string()}},
        {"/usr/bin/groff", {"-ww", "-z", "-man", (prefix / "share/man/man1/KorvelantClient.1").string()}},
        {"/usr/bin/groff", {"-ww", "-z", "-man", (prefix / "share/man/man1/KorvelantServer.1").string()}},
    };
    // Each validator must exit 0 and print no line containing "warning" or starting with W: or E:.
    // groff runs with -ww (all warnings) and -z (no formatted output), so only its diagnostics
    // appear.
    for (const auto& c : checks) {
        SCOPED_TRACE(c.tool + " " + c.args.back());
        const ToolRun r = RunTool(c.tool, c.args);
        EXPECT_EQ(r.code, 0) << Joined(r.lines);
        for (const auto& line : r.lines) {
            EXPECT_EQ(line.find("warning"), std::string::npos) << line;
            EXPECT_EQ(line.rfind("W:", 0), std::string::npos) << line;
            EXPECT_EQ(line.rfind("E:", 0), std::string::npos) << line;
        }
    }

    // The service unit as shipped, but for its program, which is looked for where the tree has it; its
    // manual page is looked up in the tree as well.
    {
        std::ifstream in(prefix / "lib/systemd/system/korvelant-server.service");
        std::stringstream unit;
        unit << in.rdbuf();
        const std::string text = unit.str();
        // The ExecStart prefix is checked first, so the rewrite below is known to change the line.
        ASSERT_NE(text.find("ExecStart=/usr/bin/KorvelantServer "), std::string::npos) << text;
        const std::string moved = tree.file("korvelant-server.service");
        // Every ExecStart=/usr/bin/ is pointed at the tree's bin, so systemd-analyze verify finds
        // an executable. MANPATH lets it look up the unit's manual pages in the tree. The verify
        // must print nothing at all.
        std::ofstream(moved) << std::regex_replace(text, std::regex("ExecStart=/usr/bin/"),
                                                   "ExecStart=" + (prefix / "bin/").string());
        const ToolRun verify = RunTool("/usr/bin/systemd-analyze", {"verify", moved},
                                       {{"MANPATH", (prefix / "share/man").string()}});
        EXPECT_EQ(verify.code, 0) << Joined(verify.lines);
        EXPECT_TRUE(verify.lines.empty()) << Joined(verify.lines);
    }

    // The installed programs find their guide under share/, as F1 opens it.
    for (const char* program : {"KorvelantClient", "KorvelantServer"}) {
        // The guide path in --help must be the one inside this prefix, not a fixed system path.
        const ToolRun help = RunTool((prefix / "bin" / program).string(), {"--help"});
        EXPECT_EQ(help.code, 0) << Joined(help.lines);
        const std::string guide = "User guide (F1): " + (prefix / "share/korvelant/korvelant.pdf").string();
        EXPECT_NE(Joined(help.lines).find(guide), std::string::npos) << Joined(help.lines);
    }
}

}  // namespace
}  // namespace kv::test
