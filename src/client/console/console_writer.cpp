/*
 * Writes console-mode lines straight to a descriptor with write(2) and decides once whether that
 * descriptor is a terminal. It also holds the failure, silence and cycle-count state that callers
 * read. Each Write* method ends in WriteRawLine, which appends the newline and loops until every
 * byte is out.
 */
#include "client/console/console_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "client/console/console_colors.h"
#include "common/unique_fd.h"

namespace kv {

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    // strftime returns 0 when the text does not fit, which gives an empty stamp.
    const std::size_t n = std::strftime(buf, sizeof buf, "%X", &local);
    return std::string(buf, n);
}

void RedirectOutputToNull() {
    // The /dev/null descriptor closes when null leaves scope; the copies made by dup2 stay open.
    const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null) return;
    ::dup2(null.get(), 1);
    ::dup2(null.get(), 2);
}

bool IsOutputRedirected(int fd) {
    // isatty returns 1 only for a terminal, so a bad descriptor also counts as redirected.
    return ::isatty(fd) != 1;
}

ConsoleWriter::ConsoleWriter(int fd, std::function<std::string()> timeText)
    : fd_(fd), timeText_(std::move(timeText)) {}

void ConsoleWriter::Init() {
    if (initialised_) return;
    initialised_ = true;
    redirected_ = IsOutputRedirected(fd_);
}

bool ConsoleWriter::isRedirected() {
    Init();
    return redirected_;
}

bool ConsoleWriter::WriteRawLine(std::string_view text) {
    // Silence wins over failure: a silenced writer returns true even after a failed write.
    if (silenced_) return true;
    if (failed_) return false;
    std::string line(text);
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        // write may return fewer bytes than asked, so the loop resends the rest; only EINTR is
        // retried, and 0 or any other error fails for good.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ConsoleWriter::WriteStatus(std::string_view text) {
    Init();
    return WriteRawLine("[" + timeText_() + "] " + std::string(text));
}

bool ConsoleWriter::WriteCycleResult(std::string_view text, bool counted) {
    Init();
    const std::string stamp = "[" + timeText_() + "]";
    const bool ok = redirected_ ? WriteRawLine(stamp) && WriteRawLine(text)
                                : WriteRawLine(Colored(stamp, kTimeColor)) &&
                                      WriteRawLine(Colored(std::string(text), kResultColor));
    // The cycle is counted even when its write failed, so cycleCount still advances toward the
    // limit.
    if (counted) ++cycleCount_;
    return ok;
}

bool ConsoleWriter::WritePerformed() {
    Init();
    const std::string line = "Performed " + std::to_string(cycleCount_) + " test cycles.";
    if (redirected_) return WriteRawLine(line);
    return WriteRawLine(Colored("[" + timeText_() + "] " + line, kSummaryColor));
}

}  // namespace kv
