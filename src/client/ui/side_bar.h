// The side bar "laSideBar": five sections "rtSec0".."rtSec4" with their labels "lbSec0".."lbSec4"
// ("Dashboard" ... "About"). Exactly one section is selected from construction on; a click selects
// another and announces it. The selected section is filled with the accent at alpha B0 under a white
// label; the other labels are white in dark appearance and black in light. Main thread only.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>
#include <array>

#include "client/ui/window_section.h"
#include "desktop/colors.h"

namespace kv {

inline constexpr std::array<const char*, kSectionCount> kSectionCaptions = {"Dashboard", "Reports",
                                                                            "Schedule", "Settings", "About"};

class SideBar : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kShownWidth = 168;

    explicit SideBar(QWidget* parent = nullptr);

    // Selects the section as a click does and announces it.
    void DoClick(int index);
    // Colours again after an accent or appearance change; the selection stays.
    void StyleChanged();

    int Selected() const { return selected_; }
    QFrame* Section(int index) const { return sections_[static_cast<std::size_t>(index)]; }
    QLabel* Label(int index) const { return labels_[static_cast<std::size_t>(index)]; }
    // "svgOne": the badge on the About section, hidden until a newer version is found.
    QLabel* Badge() const { return badge_; }

    // The fill of the selected section and the label colours for an appearance.
    static Argb SelectedFill(Argb accent);
    // accent: the selected section's, whose label takes white or black by contrast with it.
    static Argb LabelColour(bool dark, bool selected, Argb accent);

  signals:
    void selected(int index, const QString& caption);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Paint();

    std::array<QFrame*, kSectionCount> sections_{};
    std::array<QLabel*, kSectionCount> labels_{};
    QLabel* badge_ = nullptr;
    int selected_ = 0;
};

}  // namespace kv
