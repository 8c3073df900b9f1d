// State of the PnL window that its click handlers set. UI thread only.
#pragma once
#include <string>

#include "core/markets.h"

struct FinView {
    int tab = 0;
    float scroll = 0;
    int editField = -1;          // -1: no field edited
    std::wstring editText;
    std::string dayKey;          // the chosen day, empty for none
    // The money page's operation: its kind (0 "Ввод", 1 "Вывод", 2
    // "Перевод"), the exchange and a transfer's destination (-1 none), the
    // day chosen (days back from today) and the typed amount.
    int opKind = 0;
    Exch opMarket = -1, opDest = -1;
    int opDaysBack = 0;
    std::wstring opAmount;
};
extern FinView finView;

// Click handlers: choose a tab (scrolled to the top), close or choose a day;
// each ends the editing of a field.
void finTabSelect(int tab);
void finDayClose();
void finDaySelect(const std::string& dayKey);
