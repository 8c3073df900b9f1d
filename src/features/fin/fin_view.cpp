#include "features/fin/fin_view.h"

FinView finView;

void finTabSelect(int tab) {
    finView.tab = tab;
    finView.scroll = 0;
    finView.editField = -1;
    finView.editText.clear();
}

void finDayClose() {
    finView.dayKey.clear();
    finView.editField = -1;
    finView.editText.clear();
}

void finDaySelect(const std::string& dayKey) {
    finView.dayKey = dayKey;
    finView.editField = -1;
    finView.editText.clear();
}
