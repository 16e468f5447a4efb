// The real processes behind the supervisor: copies of our own executable are found in /proc (same user,
// exactly our executable path, never this process), the service instance is spawned with an argument
// vector and the channel's child end, and every child we started is reaped.
// Main thread only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "server/gui/server_helper.h"

namespace kv {

class ServiceChannel;

class ServiceLauncher : public ServiceProcessControl {
  public:
    // How long EndRunningCopies waits for the ended copies to be gone.
    static constexpr int kEndWaitMs = 3000;

    // channel must outlive the launcher.
    ServiceLauncher(std::string exePath, ServiceChannel& channel);

    bool EndRunningCopies() override;
    std::int64_t StartService(const std::vector<std::string>& args, std::string& error) override;
    std::vector<EndedChild> ReapChildren() override;

    const std::string& ExePath() const { return exePath_; }

  private:
    std::string exePath_;
    ServiceChannel& channel_;
    std::vector<pid_t> children_;
};

// The running executable's path as /proc/self/exe names it, without the " (deleted)" the kernel adds
// once the file has been replaced; empty when it cannot be read.
std::string OwnExecutablePath();

}  // namespace kv
