// What a settings change asks of the windows above this layer: a full redraw
// of every window (the full-redraw counter), invalidating every window, the
// window layout marked changed (so layout.txt is written), and the render
// devices rebuilt after the graphics-adapter setting changed. The shell
// installs them at start-up; empty ones do nothing. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <set>

struct SettingsHooks {
    std::function<void()> fullRedraw;
    std::function<void()> invalidateAll;
    std::function<void()> layoutChanged;
    std::function<void()> devicesRebuild;
    // The screener template being edited: its set of market indexes (null
    // while none is), and the writer of screeners.txt.
    std::function<std::set<int32_t>*()> screenerMarkets;
    std::function<void()> screenersSave;
};
extern SettingsHooks settingsHooks;

inline void requestFullRedraw() {
    if (settingsHooks.fullRedraw) settingsHooks.fullRedraw();
}
inline void invalidateAllWindows() {
    if (settingsHooks.invalidateAll) settingsHooks.invalidateAll();
}
inline void markLayoutChanged() {
    if (settingsHooks.layoutChanged) settingsHooks.layoutChanged();
}
