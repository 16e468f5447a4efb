#include "desktop/balloon.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include "desktop/appearance.h"
#include "desktop/colors.h"

namespace kv {
namespace {

QPointer<Balloon> gCurrent;
constexpr Argb kDarkText = 0xFFDFDFDF;  // 0.875 grey

}  // namespace

Balloon* Balloon::ShowPopOver(QWidget* control, const QString& text, bool topOfControl, int width) {
    if (control == nullptr || text.isEmpty() || control->window() == nullptr) return nullptr;
    if (gCurrent != nullptr && gCurrent->isVisible() && gCurrent->Control() == control &&
        gCurrent->Text() == text)
        return gCurrent;
    if (gCurrent != nullptr) {
        gCurrent->close();
        delete gCurrent.data();
    }
    gCurrent = new Balloon(control, text, topOfControl, std::max(1, width));
    gCurrent->show();
    return gCurrent;
}

Balloon* Balloon::Current() {
    return gCurrent != nullptr && gCurrent->isVisible() ? gCurrent.data() : nullptr;
}

Balloon::Balloon(QWidget* control, const QString& text, bool topOfControl, int width)
    // A tool tip window: a popup would grab the keyboard and swallow the click that closes it.
    : QFrame(control->window(), Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      control_(control),
      topOfControl_(topOfControl) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    qApp->installEventFilter(this);
    // Another application taking the user's attention closes it too.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) close();
    });
    // No see-through corners: without a compositor they would be black. The mask rounds them.
    setAutoFillBackground(true);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setText(text);
    if (CurrentAppearance().CurrentDarkMode) {
        QPalette palette = label_->palette();
        palette.setColor(QPalette::WindowText, ToQColor(kDarkText));
        label_->setPalette(palette);
    }
    const int textHeight = label_->heightForWidth(width);
    const int textWidth = std::max(
        width,
        label_->fontMetrics().boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).width());
    label_->setGeometry(kInset, kInset, textWidth, textHeight);
    setFixedSize(textWidth + 2 * kInset, textHeight + 2 * kInset);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    Place();
}

QString Balloon::Text() const {
    return label_->text();
}

QPoint Balloon::Anchor() const {
    if (control_ == nullptr) return {};
    return control_->mapToGlobal(QPoint(2, topOfControl_ ? 0 : control_->height() - 2));
}

QRect Balloon::ClearOfLabels(QRect area, bool rightwards) const {
    for (int pass = 0; pass < 4; ++pass) {
        bool moved = false;
        for (const QLabel* label : control_->window()->findChildren<QLabel*>()) {
            if (label == label_ || !label->isVisible() || label->text().isEmpty()) continue;
            const QRect text(label->mapToGlobal(QPoint(0, 0)), label->sizeHint().boundedTo(label->size()));
            if (!area.intersects(text)) continue;
            if (rightwards)
                area.moveLeft(text.right() + 4);
            else
                area.moveTop(text.bottom() + 4);
            moved = true;
        }
        if (!moved) break;
    }
    return area;
}

void Balloon::Place() {
    const QPoint anchor = Anchor();
    // From the anchor rightwards, over the control and what follows it: centred on the anchor it would
    // cover the control's label on its left. A label it would still cover (the next field's, below) is
    // stepped over to the right.
    // A balloon too wide to step over them within the window goes below them instead, under its control.
    const QRect start(QPoint(anchor.x() - kInset, anchor.y()), size());
    const QRect window = control_->window()->geometry();
    QRect area = ClearOfLabels(start, true);
    if (area.right() > window.right()) area = ClearOfLabels(start, false);
    QPoint topLeft = area.topLeft();
    if (const QScreen* screen = control_->screen()) {
        const QRect room = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), room.left(), std::max(room.left(), room.right() - width())));
        topLeft.setY(std::clamp(topLeft.y(), room.top(), std::max(room.top(), room.bottom() - height())));
    }
    move(topLeft);
}

bool Balloon::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const QWidget* window = control_ != nullptr ? control_->window() : nullptr;
    if (watched == window && (type == QEvent::Move || type == QEvent::Resize)) {
        Place();  // it goes along with its window
        return false;
    }
    if (watched == window && (type == QEvent::WindowDeactivate || type == QEvent::Hide)) {
        QTimer::singleShot(0, this, &QWidget::close);
        return false;
    }
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                       type == QEvent::NonClientAreaMouseButtonPress;
    if (press && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() != this)
        QTimer::singleShot(0, this, &QWidget::close);  // after the click has done its work
    return false;
}

void Balloon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

}  // namespace kv
