// State of the hot-keys settings page that other code reads, its fixed layout
// and the filter of its action rows. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/chords.h"

// While the page's search field is edited (field 6 of the settings fields),
// the field's buffer is the live search text; `search` keeps the committed one.
struct HotKeysPage {
    std::wstring search;      // the committed search text
    int expandedSection = 0;  // the one open section, 0: all closed
};
HotKeysPage& hotKeysPage();

// The fixed layout of the hot-keys page: -n opens section n, else an action.
constexpr int hotKeyLayoutSize = 60;
extern const int hotKeyLayout[hotKeyLayoutSize];

// Rows of the page for given values: search (any case), the open section, and
// the name and bound chord of each action. Negative rows are section titles
// (-n: section n), the others action indices.
std::vector<std::int32_t> hotKeyFilterFor(const std::wstring& search, int expandedSection,
                                          const wchar_t* (*actionName)(int),
                                          KeyChord (*boundChord)(int));
