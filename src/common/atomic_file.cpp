#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/error_text.h"
#include "common/unique_fd.h"

namespace kv {
namespace {

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;  // a regular file takes nothing only when there is no room
        if (n <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void AtomicFileWriter::fail(const char* what) {
    if (!error_.empty()) return;
    errno_ = errno != 0 ? errno : EIO;
    error_ = std::string(what) + " " + path_ + ": " + ErrorText(errno_);
}

// Hands the disk what has gathered every so often; a report of gigabytes otherwise leaves it all to
// the final flush.
constexpr off_t kWriteBehindBytes = 32 << 20;

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {
    std::string templ = path_ + ".tmpXXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_)
        fail("Cannot create a temporary file for");
    else
        tmp_ = name.data();
}

AtomicFileWriter::~AtomicFileWriter() {
    fd_.reset();
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

bool AtomicFileWriter::write(std::string_view piece) {
    if (!error_.empty()) return false;
    if (!WriteAll(fd_.get(), piece)) {
        fail("Cannot write");
        return false;
    }
    written_ += static_cast<off_t>(piece.size());
    if (written_ - flushedFrom_ >= kWriteBehindBytes) {
        ::sync_file_range(fd_.get(), flushedFrom_, written_ - flushedFrom_, SYNC_FILE_RANGE_WRITE);
        flushedFrom_ = written_;
    }
    return true;
}

std::string AtomicFileWriter::commit(mode_t mode) {
    if (error_.empty()) {
        if (::fsync(fd_.get()) != 0)
            fail("Cannot flush");
        else if (::fchmod(fd_.get(), mode) != 0)
            fail("Cannot set the permissions of");
    }
    if (fd_ && fd_.reset() != 0) fail("Cannot write");
    if (error_.empty() && ::rename(tmp_.c_str(), path_.c_str()) != 0) fail("Cannot replace");
    if (error_.empty()) {
        tmp_.clear();  // renamed: nothing left to remove
    } else if (!tmp_.empty()) {
        ::unlink(tmp_.c_str());
        tmp_.clear();
    }
    return error_;
}

std::string WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                                int* errorNumber) {
    AtomicFileWriter file(path);
    file.write(content);
    std::string error = file.commit(mode);
    if (errorNumber) *errorNumber = file.errorNumber();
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

SmallFileRead ReadSmallRegularFile(const std::string& path, std::size_t maxBytes, std::string& content) {
    content.clear();
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? SmallFileRead::Missing : SmallFileRead::Unreadable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return SmallFileRead::Unreadable;
    if (!S_ISREG(st.st_mode)) return SmallFileRead::NotRegular;
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return SmallFileRead::TooLarge;
    // One byte more than allowed tells a file that grew meanwhile.
    std::vector<char> buf(maxBytes + 1);
    std::size_t have = 0;
    while (have < buf.size()) {
        const ssize_t n = ::read(fd.get(), buf.data() + have, buf.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SmallFileRead::Unreadable;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > maxBytes) return SmallFileRead::TooLarge;
    content.assign(buf.data(), have);
    return SmallFileRead::Ok;
}

}  // namespace kv
