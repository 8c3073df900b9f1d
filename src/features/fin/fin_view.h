// State of the PnL window that its click handlers set. UI thread only.
#pragma once
#include <string>

struct FinView {
    int tab = 0;
    float scroll = 0;
    int editField = -1;          // -1: no field edited
    std::wstring editText;
    std::string dayKey;          // the chosen day, empty for none
};
extern FinView finView;

// Click handlers: choose a tab (scrolled to the top), close or choose a day;
// each ends the editing of a field.
void finTabSelect(int tab);
void finDayClose();
void finDaySelect(const std::string& dayKey);
