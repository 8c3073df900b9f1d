// The program-wide objects with start values. The accounts that start-up
// connects to the journal live with their types (accounts/acc.cpp) and hold
// only a pointer to it, set at start-up, so the order of the translation units
// does not matter. The hooks shared by several modules are
// constant-initialised empty function objects in their own files.
#include "core/globals.h"

#include "core/journal.h"

Journal appJournal;
std::wstring uiFontFace = L"Verdana";
ChartDrawState chartDraw;
ScrStoreCfg scrStoreCfg{15, notHtxMarket};
ConnSearch connSearch;
std::string algoRunMarker = "\x01";
std::wstring retroSearchMarker(1, wchar_t(1));
TgState tgState;
int editTabTitle = -1, editFinDay = -1, editSettingsField = -1, editColour = -1;

bool notHtxMarket(int exch) {
    return exch >= 0 && exch < 26 && exch != 23 && exch != 24;  // not HXF, HXS, nor outside the table
}

void touchGlobals() {}
