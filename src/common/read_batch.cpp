#include "common/read_batch.h"

#include <sys/socket.h>

#include <algorithm>
#include <bit>

namespace kv {

std::int64_t ReadBatchTarget(std::int64_t received, std::int64_t elapsedTicks, std::int64_t remaining) {
    if (remaining <= 0 || received <= 0 || elapsedTicks < kReadBatchTicks) return 1;
    // received / elapsed * batch, without the product overflowing for any transfer size
    const double perBatch = static_cast<double>(received) / static_cast<double>(elapsedTicks) *
                            static_cast<double>(kReadBatchTicks);
    const auto batch = static_cast<std::int64_t>(std::min(perBatch, static_cast<double>(kMaxReadBatch)));
    return std::clamp<std::int64_t>(batch, 1, remaining);
}

void ReceiveLowWater::attach(int fd) {
    fd_ = fd;
    current_ = 1;
}

void ReceiveLowWater::want(std::int64_t bytes) {
    bytes = std::clamp<std::int64_t>(bytes, 1, kMaxReadBatch);
    // A mark above the wanted bytes could leave a transfer's last bytes unread; one within half of them
    // is near enough.
    if (current_ <= bytes && 2 * current_ > bytes) return;
    if (fd_ < 0) return;
    const auto mark = static_cast<int>(std::bit_floor(static_cast<std::uint64_t>(bytes)));
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof(mark)) == 0) current_ = mark;
}

}  // namespace kv
