#include "client/engine/live_stats_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>

#include "common/unique_fd.h"

namespace kv {

LiveStatsMemory::~LiveStatsMemory() {
    unmap();
}

void LiveStatsMemory::unmap() {
    if (map_) munmap(map_, TThroughputData::kSize);
    map_ = nullptr;
    fd_.reset();
}

namespace {

// What the object at `name` is (its owner, its inode); nothing when there is none or it cannot be opened.
std::optional<struct stat> StatByName(const std::string& name) {
    const UniqueFd fd(shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) return std::nullopt;
    return st;
}

}  // namespace

bool LiveStatsMemory::create(std::string* refusal) {
    unmap();
    if (const auto old = StatByName(name_); old && old->st_uid != geteuid()) {
        if (refusal)
            *refusal = "The live statistics object " + name_ + " belongs to another user (uid " +
                       std::to_string(old->st_uid) +
                       "): it is not used, and no live statistics are published.";
        return false;
    }
    shm_unlink(name_.c_str());
    // Exclusive: an object planted between the unlink and here is refused, never taken over.
    UniqueFd fd(shm_open(name_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644));
    if (!fd) return false;
    fchmod(fd.get(), 0644);  // the umask must not hide the record from other users' readers
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || ftruncate(fd.get(), TThroughputData::kSize) != 0) return false;
    void* p = mmap(nullptr, TThroughputData::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return false;
    fd_ = std::move(fd);
    map_ = p;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
}

bool LiveStatsMemory::remove() {
    const bool wasMapped = map_ != nullptr;
    bool ok = true;
    if (map_ && munmap(map_, TThroughputData::kSize) != 0) ok = false;
    map_ = nullptr;
    fd_.reset();
    if (!wasMapped || !ok) return false;
    const auto now = StatByName(name_);
    if (!now || now->st_dev != dev_ || now->st_ino != ino_) return true;  // gone, or another's by now
    return shm_unlink(name_.c_str()) == 0;
}

bool LiveStatsMemory::publish(const TThroughputData& record) {
    if (!map_) return false;
    std::array<std::uint8_t, TThroughputData::kSize> image{};
    record.encode(image);
    std::memcpy(map_, image.data(), image.size());
    return true;
}

bool LiveStatsMemory::read(const std::string& name, TThroughputData& out) {
    UniqueFd fd(shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!fd) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || st.st_size < static_cast<off_t>(TThroughputData::kSize)) return false;
    void* p = mmap(nullptr, TThroughputData::kSize, PROT_READ, MAP_SHARED, fd.get(), 0);
    fd.reset();  // the mapping stays valid on its own
    if (p == MAP_FAILED) return false;
    std::array<std::uint8_t, TThroughputData::kSize> image{};
    std::memcpy(image.data(), p, image.size());
    munmap(p, TThroughputData::kSize);
    out = TThroughputData::decode(image);
    return true;
}

}  // namespace kv
