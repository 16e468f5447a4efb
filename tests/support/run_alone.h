// For test programs that need the machine's cores to themselves (paced rates, figures beside a peer
// tool's). ctest's RUN_SERIAL keeps the other tests of one suite away from them; this lock, held from
// before the first test to after the last, makes such tests of another copy of the suite (another build
// folder, another developer) wait for them instead of competing for the same cores. The wait is bounded:
// past it the tests run anyway and say so. Include it once in the test program. Header-only.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

namespace kv::test {

class RunAloneEnvironment : public ::testing::Environment {
  public:
    static constexpr std::chrono::seconds kMaxWait{240};

    void SetUp() override {
        const auto path = std::filesystem::temp_directory_path() / "korvelant-tests-alone.lock";
        fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return;
        const auto until = std::chrono::steady_clock::now() + kMaxWait;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() > until) {
                std::cout << "another suite's path tests still run; running beside them\n";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

inline ::testing::Environment* const gRunAloneEnvironment =
    ::testing::AddGlobalTestEnvironment(new RunAloneEnvironment);

}  // namespace kv::test
