// The themes card's state for the run (nothing is saved): the naming of a
// new theme and whether the group of rare colours is open. UI thread only.
#pragma once
#include <string>

struct ThemesCard {
    bool naming = false;        // the new theme's name is being typed
    std::wstring newName;
    bool rareOpen = false;      // "Редкие" lists its colours
};
extern ThemesCard themesCard;

// Cancels the naming of a new theme and drops the typed name.
void themeNameCancel();
