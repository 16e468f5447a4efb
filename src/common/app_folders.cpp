/*
 * Finds the per-user folders the program uses under the XDG base-directory and user-dirs rules,
 * plus the executable's folder, its resources folder, and the build's version and name. HomeFolder
 * prefers $HOME and then the password database. BaseFolder and UserFolder build on HomeFolder, and
 * the folder getters derive from those. An empty result means no home or executable path was
 * found. The bundle, resources and desktop paths are computed once, on first use, and then cached
 * in function statics.
 */
#include "common/app_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#ifndef KV_APP_VERSION
// With the empty default, GetAppVersion throws unless the build defines a version.
#define KV_APP_VERSION ""
#endif
#ifndef KV_APP_NAME
#define KV_APP_NAME ""
#endif
#ifndef KV_RESOURCES_FROM_BINDIR
// Relative to the executable's folder, for an installed layout.
#define KV_RESOURCES_FROM_BINDIR "../share/korvelant"
#endif

namespace kv {
namespace {

const char kProductFolder[] = "Korvelant";

// An empty path stays empty, so a missing folder does not turn into the root.
std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return WithoutSlash(home);
    std::vector<char> buf(16384);
    passwd pwBuf{};
    passwd* pw = nullptr;
    // A failed lookup, a buffer too small for the entry, or an empty home field all give an empty
    // string.
    if (::getpwuid_r(::getuid(), &pwBuf, buf.data(), buf.size(), &pw) == 0 && pw && pw->pw_dir && *pw->pw_dir)
        return WithoutSlash(pw->pw_dir);
    return {};
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string BaseFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // A relative value is ignored: XDG_DATA_HOME=data falls back to home + "/.local/share".
    if (value && value[0] == '/') return WithoutSlash(value);
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + fallback;
}

// The value of `key` in user-dirs.dirs ("$HOME/Desktop" or an absolute path), else home + "/" + fallback.
std::string UserFolder(const std::string& key, const char* fallback) {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    const std::string config = BaseFolder("XDG_CONFIG_HOME", "/.config");
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        // Only lines of the form KEY="..." count; for XDG_DESKTOP_DIR="$HOME/Bureau", the substr
        // below strips the key, the equals sign and both quotes, leaving $HOME/Bureau.
        if (line.rfind(key + "=\"", 0) != 0 || line.size() < key.size() + 3 || line.back() != '"') continue;
        std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
        // $HOME is replaced only as a whole leading word, so "$HOMEX" stays as it is and is then
        // skipped for not being absolute.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) value.replace(0, 5, home);
        // A value that is not absolute is skipped, and later lines are still read; a missing file
        // goes straight to the fallback.
        if (!value.empty() && value[0] == '/') return WithoutSlash(value);
    }
    return home + "/" + fallback;
}

}  // namespace

std::string GetAppSupportFolder() {
    return WithSlash(BaseFolder("XDG_DATA_HOME", "/.local/share"));
}

std::string GetPreferencesFolder() {
    return BaseFolder("XDG_CONFIG_HOME", "/.config");
}

std::string GetDesktopFolder() {
    return WithSlash(UserFolder("XDG_DESKTOP_DIR", "Desktop"));
}

std::string GetAppDataFolder(bool create) {
    const std::string base = GetAppSupportFolder();
    if (base.empty()) return {};
    const std::string folder = base + kProductFolder + "/";
    if (create) {
        std::error_code ec;
        // Errors are swallowed, so the path is returned whether or not the folder could be made.
        std::filesystem::create_directories(folder, ec);
    }
    return folder;
}

std::string DataFolderTrustProblem(const std::string& folder) {
    struct stat st {};
    // A missing folder, or an empty name, is reported as no problem.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return {};
    const std::string name =
        folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    // A folder owned by root is accepted, as well as one owned by the effective user.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "the data folder " + name + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "), who could plant settings and tasks in it: it is not used. Remove it, or make it yours "
               "(chown).";
    if ((st.st_mode & S_IWOTH) != 0)
        return "the data folder " + name +
               " may be written by every user, who could plant settings and tasks "
               "in it: it is not used. Take that right away (chmod o-w " +
               name + ").";
    return {};
}

std::string GetDocumentsDataFolder() {
    const std::string documents = UserFolder("XDG_DOCUMENTS_DIR", "Documents");
    if (documents.empty()) return {};
    const std::string folder = documents + "/" + kProductFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::string GetBundlePath() {
    std::error_code ec;
    // If the link cannot be read, the bundle path is empty, and ResourcesFolderFor then gives an
    // empty resources path.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return exe.parent_path().string();
}

const std::string& BundlePath() {
    static const std::string path = GetBundlePath();
    return path;
}

std::string ResourcesFolderFor(const std::string& executableFolder) {
    std::error_code ec;
    const std::filesystem::path installed =
        std::filesystem::path(executableFolder) / KV_RESOURCES_FROM_BINDIR;
    // With an empty executable folder the installed layout is not tried; otherwise
    // "bin/../share/korvelant" is normalised to "share/korvelant/".
    if (!executableFolder.empty() && std::filesystem::is_directory(installed, ec))
        return WithSlash(installed.lexically_normal().string());
    return WithSlash(executableFolder);
}

const std::string& ResourcesPath() {
    static const std::string path = ResourcesFolderFor(BundlePath());
    return path;
}

std::string HelpDocumentPath() {
    return ResourcesPath() + "korvelant.pdf";
}

const std::string& DesktopPath() {
    static const std::string path = GetDesktopFolder();
    return path;
}

std::string GetAppVersion() {
    const std::string version = KV_APP_VERSION;
    if (version.empty()) throw std::runtime_error("Cannot find app version!");
    return version;
}

std::string GetAppName() {
    const std::string name = KV_APP_NAME;
    if (name.empty()) throw std::runtime_error("Cannot find app name!");
    return name;
}

}  // namespace kv
