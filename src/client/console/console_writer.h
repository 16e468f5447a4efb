// Console-mode output: one time-stamped line per status event, a time line and the result lines per
// finished cycle, and the closing "Performed N test cycles." line. On a terminal the cycle lines are
// coloured (256-colour escapes); redirected output holds no escapes.
//
// Every line is written straight to the descriptor with write(2), so nothing waits in a buffer at exit.
// A failed write (a closed pipe gives EPIPE once SIGPIPE is ignored) makes that call and every later one
// return false and write nothing. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// The local time in the locale's time format (strftime "%X").
std::string LocalTimeText();

// Opens /dev/null onto descriptors 1 and 2, so nothing more reaches the user; does nothing when
// /dev/null cannot be opened.
void RedirectOutputToNull();

// True when descriptor fd is not a terminal.
bool IsOutputRedirected(int fd = 1);

class ConsoleWriter {
  public:
    // fd: where lines go. timeText: the stamp inside the brackets. The terminal test is made at the first
    // line and kept.
    explicit ConsoleWriter(int fd = 1, std::function<std::string()> timeText = LocalTimeText);

    void setCycleLimit(std::int32_t limit) { cycleLimit_ = limit; }
    std::int32_t cycleLimit() const { return cycleLimit_; }
    std::int32_t cycleCount() const { return cycleCount_; }
    bool limitReached() const { return cycleCount_ >= cycleLimit_; }

    // "[time] text".
    bool WriteStatus(std::string_view text);
    // "[time]" and the result text on lines of their own; counts the cycle when `counted`.
    bool WriteCycleResult(std::string_view text, bool counted = true);
    // Redirected: "Performed N test cycles." without a stamp; terminal: stamped and coloured.
    bool WritePerformed();

    // No more output from now on (calls return true and write nothing).
    void Silence() { silenced_ = true; }
    bool failed() const { return failed_; }
    bool isRedirected();

  private:
    bool WriteRawLine(std::string_view text);
    void Init();

    int fd_;
    std::function<std::string()> timeText_;
    bool initialised_ = false;
    bool redirected_ = true;
    bool silenced_ = false;
    bool failed_ = false;
    std::int32_t cycleLimit_ = 10;
    std::int32_t cycleCount_ = 0;
};

}  // namespace kv
