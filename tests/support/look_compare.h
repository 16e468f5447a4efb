// Compares how two windows look, region by region: a window switched into an appearance at run time
// against one started in it. Each named control's region of the two grabs is reduced to its fill (the
// most common colour) and its ink (the most common colour of the pixels far from the fill: text, lines);
// the two must agree. Texts that differ between the windows (times of day) do not matter, colours do.
// Header-only; needs Qt Widgets and Test.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace kv::test {

struct RegionLook {
    QColor fill;
    QColor ink;  // invalid when the region is all fill
};

inline int ColourDistance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

inline RegionLook LookOf(const QImage& image, const QRect& region) {
    std::map<QRgb, int> counts;
    const QRect r = region.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    RegionLook look;
    int best = 0;
    for (const auto& [rgb, n] : counts)
        if (n > best) best = n, look.fill = QColor::fromRgb(rgb);
    best = 0;
    for (const auto& [rgb, n] : counts)
        if (ColourDistance(QColor::fromRgb(rgb), look.fill) > 120 && n > best)
            best = n, look.ink = QColor::fromRgb(rgb);
    return look;
}

inline QRect RegionOf(const QWidget& window, const QWidget& control, qreal ratio) {
    const QPoint at = control.mapTo(&window, QPoint(0, 0));
    return QRect((at * ratio), control.size() * ratio);
}

// The window as it looks in front, with the focus where activating it puts it (windows compared alike).
inline QImage GrabActive(QWidget& window) {
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return {};  // compared as an empty picture, which fails
    QCoreApplication::processEvents();
    return window.grab().toImage();
}

// What differs between the regions of `names` in the two windows; empty when they look alike.
inline std::string CompareLooks(QWidget& switched, QWidget& fresh, const std::vector<QString>& names) {
    const QImage a = GrabActive(switched);
    const QImage b = GrabActive(fresh);
    std::string differences;
    for (const QString& name : names) {
        const QWidget* ca = switched.findChild<QWidget*>(name);
        const QWidget* cb = fresh.findChild<QWidget*>(name);
        if (ca == nullptr || cb == nullptr) {
            differences += name.toStdString() + ": missing; ";
            continue;
        }
        const RegionLook la = LookOf(a, RegionOf(switched, *ca, a.devicePixelRatio()));
        const RegionLook lb = LookOf(b, RegionOf(fresh, *cb, b.devicePixelRatio()));
        const bool inkAlike = la.ink.isValid() == lb.ink.isValid() &&
                              (!la.ink.isValid() || ColourDistance(la.ink, lb.ink) <= 60);
        const auto ink = [](const QColor& c) { return c.isValid() ? c.name().toStdString() : "none"; };
        if (ColourDistance(la.fill, lb.fill) > 12 || !inkAlike)
            differences += name.toStdString() + ": fill " + la.fill.name().toStdString() + " ink " +
                           ink(la.ink) + " where started: fill " + lb.fill.name().toStdString() + " ink " +
                           ink(lb.ink) + "; ";
    }
    return differences;
}

}  // namespace kv::test

namespace kv::test {

// Whether a control shows text in its own font (frames and scroll bars have one, but no text).
inline bool ShowsText(const QWidget* w) {
    for (const char* kind : {"QLabel", "QAbstractButton", "QLineEdit", "QComboBox", "QAbstractSpinBox",
                             "QAbstractScrollArea", "QGroupBox", "QHeaderView", "QTabBar"})
        if (w->inherits(kind)) return true;
    return false;
}

// The controls whose fonts differ between two windows built alike (their controls pair up in order).
inline std::string CompareFonts(QWidget& switched, QWidget& fresh) {
    const QList<QWidget*> a = switched.findChildren<QWidget*>();
    const QList<QWidget*> b = fresh.findChildren<QWidget*>();
    if (a.size() != b.size()) return "the windows hold different controls";
    std::string differences;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!ShowsText(a[i]) || a[i]->font() == b[i]->font()) continue;
        differences +=
            (a[i]->objectName().isEmpty() ? QString(a[i]->metaObject()->className()) : a[i]->objectName())
                .toStdString() +
            ": " + a[i]->font().toString().toStdString() +
            " where started: " + b[i]->font().toString().toStdString() + "; ";
    }
    return differences;
}

}  // namespace kv::test
