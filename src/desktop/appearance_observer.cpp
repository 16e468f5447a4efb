/*
 * Keeps the process-wide appearance state in step with an injected source. Start stores and
 * applies the first reading without signalling, then watches the application's events. Check runs
 * on the source's changed signal or on a palette change made elsewhere. When the accent or
 * light/dark differs, it stores the state, loads the style and only then emits styleChanged. The
 * applying_ flag marks the observer's own style loads so that the filter ignores the palette
 * change they raise.
 */
#include "desktop/appearance_observer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include "desktop/accent_style.h"

namespace kv {
namespace {

// Last observer constructed; it is cleared only by that same observer's destructor, so an older
// observer's death cannot clear a newer one.
AppearanceObserver* gInstance = nullptr;

}  // namespace

AppearanceObserver::AppearanceObserver(std::unique_ptr<AppearanceSource> source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {
    // A second observer replaces the first as Instance().
    gInstance = this;
    connect(source_.get(), &AppearanceSource::changed, this, &AppearanceObserver::Check);
}

AppearanceObserver::~AppearanceObserver() {
    if (gInstance == this) gInstance = nullptr;
}

AppearanceObserver* AppearanceObserver::Instance() {
    return gInstance;
}

void AppearanceObserver::Start() {
    // Stores the state unconditionally and emits nothing, since no window has patched anything
    // yet.
    SetCurrentAppearance(StateFor(source_->Read()));
    applying_ = true;
    ApplyAccentStyle(CurrentAppearance());
    applying_ = false;
    // Installed after the first style load, so Start's own palette change is never seen; without
    // an application object no outside change is followed.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(this);
}

void AppearanceObserver::Check() {
    const AppearanceState next = StateFor(source_->Read());
    const StyleChange change = CompareStates(CurrentAppearance(), next);
    // Equal states store, load and signal nothing, so a repeated announcement of the same values
    // costs only one read.
    if (!change.Any()) return;
    SetCurrentAppearance(next);
    // Subscribers read the new palette, so the style is in place before they hear of it.
    applying_ = true;
    ApplyAccentStyle(next);
    applying_ = false;
    emit styleChanged(change);
}

bool AppearanceObserver::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees events of every object; only the application object's palette change counts.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance() &&
        !applying_)
        QTimer::singleShot(0, this, &AppearanceObserver::Check);
    // Never swallows the event.
    return QObject::eventFilter(watched, event);
}

}  // namespace kv
