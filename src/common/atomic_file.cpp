#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/unique_fd.h"

namespace kv {
namespace {

std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
    std::string templ = path + ".tmpXXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return Reason("Cannot create a temporary file for", path);
    std::string tmp(name.data());
    std::string error;
    if (!WriteAll(fd.get(), content))
        error = Reason("Cannot write", tmp);
    else if (::fsync(fd.get()) != 0)
        error = Reason("Cannot flush", tmp);
    else if (::fchmod(fd.get(), mode) != 0)
        error = Reason("Cannot set the permissions of", tmp);
    if (fd.reset() != 0 && error.empty()) error = Reason("Cannot write", tmp);
    if (error.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) error = Reason("Cannot replace", path);
    if (!error.empty()) ::unlink(tmp.c_str());
    return error;
}

bool ReadWholeFile(const std::string& path, std::string& content, bool* missing) {
    if (missing) *missing = false;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (missing) *missing = errno == ENOENT;
        return false;
    }
    content.clear();
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    return ok;
}

}  // namespace kv
