// State of the hot-keys settings page that other code reads. UI thread only.
#pragma once
#include <string>

struct HotKeysPage {
    std::wstring search;      // the committed search text
    bool editingSearch = false;
    std::wstring editText;    // live text while the search field is edited
    int expandedSection = 1;  // the one open section
};
HotKeysPage& hotKeysPage();
