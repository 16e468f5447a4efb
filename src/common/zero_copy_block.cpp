#include "common/zero_copy_block.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kv {
namespace {

// The file with the bytes in it, sealed against any change; an empty owner when the system refuses.
UniqueFd SealedFileOf(ConstByteSpan bytes) {
    UniqueFd fd(::memfd_create("kv-send-block", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return {};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        done += static_cast<std::size_t>(n);
    }
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return {};
    return fd;
}

// sendfile's answers that mean it cannot serve this pair at all, as against a state of the connection.
bool RefusedBySystem(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE;
}

// A broken connection raises SIGPIPE in the thread that sends to it; sendfile cannot be told not to.
void BlockBrokenPipeSignal() {
    thread_local const bool blocked = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
    }();
    static_cast<void>(blocked);
}

}  // namespace

ZeroCopyBlock::ZeroCopyBlock(std::vector<std::uint8_t> bytes)
    : bytes_(std::move(bytes)), file_(SealedFileOf(bytes_)) {}

ssize_t ZeroCopyBlock::send(int fd, std::size_t offset, std::size_t length) const {
    offset = std::min(offset, bytes_.size());
    length = std::min(length, bytes_.size() - offset);
    if (zeroCopy()) {
        BlockBrokenPipeSignal();
        off_t at = static_cast<off_t>(offset);
        const ssize_t n = ::sendfile(fd, file_.get(), &at, length);
        if (n >= 0 || !RefusedBySystem(errno)) return n;
        fileUsable_.store(false, std::memory_order_relaxed);
    }
    return ::send(fd, bytes_.data() + offset, length, MSG_NOSIGNAL);
}

}  // namespace kv
