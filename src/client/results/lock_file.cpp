/*
 * Takes the flock by polling with LOCK_NB instead of blocking, so a caller waits about (attempts −
 * 1) × pauseMs at most and sees a stop between tries. The object owns the descriptor and unlocks
 * it in its destructor.
 */
#include "client/results/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kv {

std::unique_ptr<LockFile> LockFile::Acquire(const std::string& path, Mode mode, int attempts, int pauseMs,
                                            std::stop_token cancel) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return nullptr;
    int op = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (cancel.stop_requested()) break;
        if (::flock(fd.get(), op) == 0) return std::unique_ptr<LockFile>(new LockFile(std::move(fd)));
        // Only contention and interruption are tried again; any other error ends the attempts at
        // once.
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (attempt + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return nullptr;
}

LockFile::~LockFile() {
    ::flock(fd_.get(), LOCK_UN);
}

}  // namespace kv
