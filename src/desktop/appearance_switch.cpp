/*
 * Lets rendering programs start a fixed source in the override's look and step it through looks
 * parsed from the command line, so that each window repaints after every step.
 */
#include "desktop/appearance_switch.h"

#include <QCoreApplication>

namespace kv {

std::optional<std::vector<Appearance>> ParseLooks(int argc, char** argv, int first) {
    std::vector<Appearance> looks;
    for (int i = first; i < argc; ++i) {
        const auto look = ParseAppearanceOverride(argv[i]);
        // One invalid argument rejects the whole list; an empty range gives an empty list, not
        // none.
        if (!look) return std::nullopt;
        looks.push_back(*look);
    }
    return looks;
}

std::unique_ptr<FixedAppearanceSource> StartingLookSource() {
    const auto start = ParseAppearanceOverride(qgetenv("KORVELANT_APPEARANCE").toStdString());
    // An unset or invalid variable gives light without an accent, with no warning printed.
    return std::make_unique<FixedAppearanceSource>(start.value_or(Appearance{}));
}

void SwitchThrough(FixedAppearanceSource& source, const std::vector<Appearance>& looks) {
    for (const Appearance& look : looks) {
        source.Set(look);
        // Lets windows handle the announcement and repaint before the next look is set.
        QCoreApplication::processEvents();
    }
}

}  // namespace kv
