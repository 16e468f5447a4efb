// Where both programs keep their files, and the application's own name and version.
//
// Folders follow the XDG base and user directory rules: the data folder is $XDG_DATA_HOME/Korvelant/
// (~/.local/share/Korvelant/ when unset or not absolute), Desktop and Documents come from
// $XDG_CONFIG_HOME/user-dirs.dirs or default to ~/Desktop and ~/Documents. The home folder is $HOME, else
// the password database's entry. Functions keep no state (the three cached paths are fixed at first use)
// and may be called from any thread.
#pragma once

#include <string>

namespace kv {

// The user's data folder with a trailing "/", not created; empty when there is no home folder.
std::string GetAppSupportFolder();

// The user's configuration folder, no trailing slash; empty when there is no home folder.
std::string GetPreferencesFolder();

// The user's Desktop folder with a trailing "/"; empty when there is no home folder.
std::string GetDesktopFolder();

// The product data folder: GetAppSupportFolder() + "Korvelant/". With `create` the folder and its missing
// parents are made; a failure is not reported (writing a file there fails later).
std::string GetAppDataFolder(bool create = true);

// Why the data folder must not be used, or "" when it may: a folder another user owns (root aside), or
// one every user may write to, lets someone else plant the settings and the tasks that run as this user,
// so it is refused, as ssh refuses such files. A folder that does not exist is no problem.
std::string DataFolderTrustProblem(const std::string& folder);

// The user's Documents folder joined with "Korvelant" (no trailing slash), created with its missing
// parents when absent. Errors are ignored; the path is returned in any case.
std::string GetDocumentsDataFolder();

// The folder of the running executable, no trailing slash; empty when it cannot be read.
std::string GetBundlePath();

// Where the programs' resources (the help document) lie for an executable in `executableFolder`, with a
// trailing "/": the installed tree's data folder, found relative to the executable as the install rules
// lay it (bin/../share/korvelant/), when that exists; else the executable's own folder, as in the build
// tree.
std::string ResourcesFolderFor(const std::string& executableFolder);

// Fixed at first use: the executable's folder; ResourcesFolderFor() it; the Desktop folder
// (GetDesktopFolder()).
const std::string& BundlePath();
const std::string& ResourcesPath();
const std::string& DesktopPath();

// The user guide that F1 and Help > Contents open: ResourcesPath() + "korvelant.pdf".
std::string HelpDocumentPath();

// The application's version ("1.0.0") and name as the build set them. Throw std::runtime_error
// "Cannot find app version!" / "Cannot find app name!" when the build left them empty.
std::string GetAppVersion();
std::string GetAppName();

}  // namespace kv
