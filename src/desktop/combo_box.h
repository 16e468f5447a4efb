// A combo box that takes the wheel only while it has the focus, tells before its list opens and after it
// closes, shows "&&" in an item text as "&", keeps section rows unpickable and can show its current choice
// as its tooltip. Listen to changed(): one signal per pick. Main thread only.
#pragma once

#include <QComboBox>
#include <QList>

namespace kv {

class ComboBox : public QComboBox {
    Q_OBJECT
  public:
    // Tag values: the tooltip follows the choice, or stays as it is.
    static constexpr qint64 kTagHintFollowsChoice = 0x8000;
    static constexpr qint64 kTagKeepHint = 4096;

    explicit ComboBox(QWidget* parent = nullptr);

    void AddItem(const QString& text);
    void AddItems(const QStringList& texts);
    // Rows shown as grey bold headers that cannot be chosen.
    void SetSections(const QList<int>& rows);
    // 0: decided at the first change (follows the choice when hints are shown and there is no tooltip).
    void SetTag(qint64 tag) { tag_ = tag; }
    qint64 Tag() const { return tag_; }
    void SetShowHint(bool show) { showHint_ = show; }
    // The font of the box and its list, in pixels.
    void SetMenuFontSize(int pixels);

    void showPopup() override;
    void hidePopup() override;

  signals:
    void popup();
    void closePopup();
    // The choice changed (never to a section row).
    void changed(int index);

  protected:
    void wheelEvent(QWheelEvent* event) override;

  private:
    void OnIndexChanged(int index);
    void ApplyTagRule();

    QList<int> sections_;
    int lastSelected_ = -1;
    int announced_ = -1;
    qint64 tag_ = 0;
    bool showHint_ = false;
};

}  // namespace kv
