// settings.txt: the text of the program-wide settings and its reader, and the
// load at start-up and the save after every change. Interface thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_values.h"

// Everything settings.txt holds: the settings record, the clock zone (an
// atomic of its own, settings::tz) and the font face (uiFontFace).
struct SettingsFile {
    settings::Values values;
    int32_t tz = settings::tzWindows;
    std::wstring face = L"Verdana";
};

// The fonts the face setting may name.
bool knownFace(std::wstring_view face);

// The file text: one line per key in the fixed order, CR LF line ends.
std::string settingsText(const SettingsFile& s);
// Reads the text over s: a known key takes its values and limits, any other
// word is skipped. A line whose values do not parse is left out whole (its
// key keeps its value) and reading goes on with the next line. Returns the
// numbers (from 1) of the lines left out.
std::vector<std::size_t> settingsParse(std::string_view text, SettingsFile& s);

// settings.txt in the data folder.
std::wstring settingsPath();
// Queues the text of every setting for the background file writer, which
// replaces the file whole (never half-written) off the interface thread; a
// write that fails is logged and tried again. The close flushes the writer.
// True: queued.
bool settingsSave();
// Reads settings.txt over the defaults (once, at start-up); a missing file
// keeps them. Each line left out is logged. Then the theme file is loaded
// and the theme applied.
void settingsLoad();
