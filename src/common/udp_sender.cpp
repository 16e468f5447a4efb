#include "common/udp_sender.h"

namespace kv {
}  // namespace kv
