// The themes card's naming state. UI thread only.
#pragma once
#include <string>

struct ThemesCard {
    bool naming = false;        // the new theme's name is being typed
    std::wstring newName;
};
extern ThemesCard themesCard;

// Cancels the naming of a new theme and drops the typed name.
void themeNameCancel();
