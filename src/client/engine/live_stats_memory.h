// The live-statistics record published for other processes: a POSIX shared-memory object holding the
// 180-byte image of TThroughputData. Owned by the engine on the main thread; not thread-safe.
// Failures are silent: without a mapping publish() does nothing. The one failure told is an object of
// that name another user made: it is never used, since its owner could read or rewrite what it holds.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/protocol.h"
#include "common/unique_fd.h"

namespace kv {

constexpr const char* kLiveStatsName = "/KORVELANT_TEST";

class LiveStatsMemory {
  public:
    explicit LiveStatsMemory(std::string name = kLiveStatsName) : name_(std::move(name)) {}
    ~LiveStatsMemory();  // unmaps, keeps the name (the next start replaces it)
    LiveStatsMemory(const LiveStatsMemory&) = delete;
    LiveStatsMemory& operator=(const LiveStatsMemory&) = delete;

    // Removes an own object of that name, then creates a new one exclusively, mode 0644, and maps it.
    // An object of another user is left alone and not used; *refusal then says so.
    bool create(std::string* refusal = nullptr);
    // Another name for the next create() (tests use their own, so a running client is never touched).
    void rename(std::string name) { name_ = std::move(name); }
    // Unmaps, and removes the name while it is still this object's (a later client may own it now).
    // True when everything done succeeded.
    bool remove();
    bool mapped() const { return map_ != nullptr; }
    // Rewrites the whole image; false when not mapped.
    bool publish(const TThroughputData& record);

    // Reads the image of the named object (for other readers and tests); false when it cannot.
    static bool read(const std::string& name, TThroughputData& out);

  private:
    void unmap();
    std::string name_;
    void* map_ = nullptr;
    UniqueFd fd_;
    dev_t dev_ = 0;  // the created object, told apart from a later one of the same name
    ino_t ino_ = 0;
};

}  // namespace kv
