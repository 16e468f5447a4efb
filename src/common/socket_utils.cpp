#include "common/socket_utils.h"

namespace kv {
}  // namespace kv
