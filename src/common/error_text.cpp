#include "common/error_text.h"

#include <string.h>

namespace kv {

std::string ErrorText(int errnum) {
    char buffer[256];
    // The GNU form returns the text, either a fixed one or the buffer filled.
    return std::string(::strerror_r(errnum, buffer, sizeof buffer));
}

}  // namespace kv
