// The settings that act on the window as soon as they change. Check boxes and radio buttons act on the
// user's clicks only, so the program runs each handler once itself after loading the settings (RunAll).
// The chunk units act at once; the others queue their work (1 ms for the payloads, 100 ms for the rest)
// and read the controls when it runs, so quick clicks back and forth settle on the last state. Main
// thread only; the window is borrowed and must outlive this object.
#pragma once

#include <QObject>
#include <functional>

namespace kv {

class ClientWindow;

class SettingsHandlers : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPayloadDelayMs = 1;
    static constexpr int kSettingDelayMs = 100;

    // keepAwake: switches sleep prevention (the power layer's by default).
    explicit SettingsHandlers(ClientWindow& window, std::function<bool(bool)> keepAwake = {});

    void RunAll();

    void TCPChunkUnitsChanged();
    void PayloadSettingsChanged();
    void NoSleepClick();
    void ZeroBasedClick();
    void LimRateClick();

    bool KeepAwakeActive() const { return keepAwakeActive_; }

  signals:
    // The chart's left axis starts at 0 (true) or finds its own minimum.
    void zeroBasedChanged(bool zeroBased);

  private:
    ClientWindow& window_;
    std::function<bool(bool)> keepAwake_;
    bool keepAwakeActive_ = false;
};

}  // namespace kv
