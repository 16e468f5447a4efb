// The product logo, a speed gauge beside the word mark with its trade mark sign, drawn as vector paths in
// one colour and scaled to the widget with its proportions kept. Main thread only.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

namespace kv {

// The logo's outline in its design units (715 x 204).
QPainterPath LogoPath();
// The logo's gauge alone, in the same units (its ink within x 10..194, y 20..166): the icon's picture.
QPainterPath LogoGaugePath();
inline constexpr QSizeF kLogoDesignSize{715, 204};

class LogoWidget : public QWidget {
    Q_OBJECT
  public:
    explicit LogoWidget(QWidget* parent = nullptr);
    void SetColor(const QColor& color);
    QColor Color() const { return color_; }
    QSize sizeHint() const override { return {286, 82}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_{0x98, 0x98, 0x98};
};

}  // namespace kv
