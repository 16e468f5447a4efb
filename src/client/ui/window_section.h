// The client window's five sections in side-bar order. A section's number is its page's index in the
// window's page stack and its tag on the side bar; nothing else should count on it.
#pragma once

namespace kv {

enum class WindowSection : int { Dashboard = 0, Reports = 1, Schedule = 2, Settings = 3, About = 4 };

inline constexpr int kSectionCount = 5;

constexpr int SectionIndex(WindowSection section) {
    return static_cast<int>(section);
}
// `index` 0..kSectionCount-1.
constexpr WindowSection SectionAt(int index) {
    return static_cast<WindowSection>(index);
}

}  // namespace kv
