// Follows the desktop's appearance: reads the source at start and on every change it announces (and on a
// change of the application palette from outside), updates the process-wide appearance state, loads the
// matching accent style and then tells the windows, which repatch their controls with the new palette in
// place. One observer per program; windows find it through Instance(). Main thread only.
#pragma once

#include <QObject>
#include <memory>

#include "desktop/appearance.h"
#include "desktop/appearance_source.h"

namespace kv {

class AppearanceObserver : public QObject {
    Q_OBJECT
  public:
    explicit AppearanceObserver(std::unique_ptr<AppearanceSource> source, QObject* parent = nullptr);
    ~AppearanceObserver() override;

    // The program's observer, or none.
    static AppearanceObserver* Instance();

    // Fills the appearance state from the source and loads its style; then follows changes.
    void Start();
    // Reads the source again; when the accent or light/dark changed, applies the style, then signals.
    void Check();

    AppearanceSource& Source() { return *source_; }

  signals:
    // At least one flag is set.
    void styleChanged(kv::StyleChange change);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<AppearanceSource> source_;
    bool applying_ = false;
};

}  // namespace kv
