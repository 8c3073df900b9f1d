// The program-wide objects with start values, in the order they must be built:
// the journal before the accounts that start-up connects to it. The theme
// registry fills itself from theme_slots.cpp before any drawing; the hooks
// shared by several modules are constant-initialised empty function objects
// in their own files.
#include "core/globals.h"

#include "accounts/acc.h"
#include "core/journal.h"
#include "core/theme_slots.h"

Journal appJournal;
DemoAcc demoAcc;     // balance 10000.0, maps empty
LiveAcc liveAcc;
std::wstring uiFontFace = L"Verdana";
ChartDrawState chartDraw;
ScrStoreCfg scrStoreCfg{15, notHtxMarket};
ConnSearch connSearch;
std::string algoPageKey = "*";
std::string algoRunMarker = "\x01";
std::wstring retroSearchMarker(1, wchar_t(1));
TgState tgState;
TgQueue tgQueue;
int editTabTitle = -1, editFinDay = -1, editSettingsField = -1, editColour = -1;
RetroAcc retroAcc;

bool notHtxMarket(int exch) {
    return exch != 23 && exch != 24;  // HXF, HXS
}

void touchGlobals() { registerThemeSlots(); }
