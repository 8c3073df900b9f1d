// State of the hot-keys settings page that other code reads, its fixed layout
// and the filter of its action rows. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/chords.h"

struct HotKeysPage {
    std::wstring search;      // the committed search text
    bool editingSearch = false;
    std::wstring editText;    // live text while the search field is edited
    int expandedSection = 1;  // the one open section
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
