#include "client/engine/live_stats_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace kv {

TLiveStatsMemory::~TLiveStatsMemory() {
    unmap();
}

void TLiveStatsMemory::unmap() {
    if (map_) munmap(map_, TThroughputData::kSize);
    map_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool TLiveStatsMemory::create() {
    unmap();
    shm_unlink(name_.c_str());
    const int fd = shm_open(name_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    fchmod(fd, 0644);  // the umask must not hide the record from other users' readers
    if (ftruncate(fd, TThroughputData::kSize) != 0) {
        close(fd);
        return false;
    }
    void* p = mmap(nullptr, TThroughputData::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return false;
    }
    fd_ = fd;
    map_ = p;
    return true;
}

bool TLiveStatsMemory::remove() {
    const bool wasMapped = map_ != nullptr;
    bool ok = true;
    if (map_ && munmap(map_, TThroughputData::kSize) != 0) ok = false;
    map_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (wasMapped && ok && shm_unlink(name_.c_str()) != 0) ok = false;
    return ok && wasMapped;
}

bool TLiveStatsMemory::publish(const TThroughputData& record) {
    if (!map_) return false;
    std::array<std::uint8_t, TThroughputData::kSize> image{};
    record.encode(image);
    std::memcpy(map_, image.data(), image.size());
    return true;
}

bool TLiveStatsMemory::read(const std::string& name, TThroughputData& out) {
    const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(TThroughputData::kSize)) {
        close(fd);
        return false;
    }
    void* p = mmap(nullptr, TThroughputData::kSize, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    std::array<std::uint8_t, TThroughputData::kSize> image{};
    std::memcpy(image.data(), p, image.size());
    munmap(p, TThroughputData::kSize);
    out = TThroughputData::decode(image);
    return true;
}

}  // namespace kv
