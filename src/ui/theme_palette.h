// The palette on top of the theme registry: registered defaults, the built-in
// theme, the window-chrome colours of the UI mode and the user's own values,
// recomputed by applyTheme; the registry as the theme files' host. Interface
// thread only: the colours are plain globals read by every painter.
#pragma once
#include <cstdint>
#include <functional>

// Recomputes every theme colour from the registry and the settings theme,
// themename, uimode, uicolor and grid.
void applyTheme();

// Writes the chrome colours of the current uimode (0 dark, 1 light, 2 derived
// from uicolor); any other value counts as dark.
void applyUiMode();

// Lightens 0xRRGGBB towards white for a positive factor, darkens towards black
// for a negative one; the factor is taken within -1..1 (not a number: 0).
int32_t shadeColor(int32_t rgb, float factor);

// Makes the registry the host of theme files (settings/theme_files.h); the
// redraw of every window is the caller's, run after a colour edit.
void installThemeHost(std::function<void()> invalidateAll);
