// The openers of the tool windows and of the secondary trading windows, the
// main menu's click dispatch and the version parser of the update offer. One
// tool window per kind: an opener shows and raises an open one instead. UI
// thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desk_os.h"
#include "core/symbols.h"
#include "app/dialogs.h"
#include "ui/win.h"

// The dotted numbers of a version text ("0.99.1" -> 0, 99, 1); empty when the
// text is no version (no dot, a dot without a number before it, a trailing
// dot, any character but digits, dots, blanks and CR).
std::vector<int> versionParse(std::string_view text);

// A click on the main menu of a window at (x, y) in DIPs.
void menuClick(Win& w, float x, float y);

// What the openers start or reset in other parts of the program. Each empty
// hook does nothing.
struct OpenerHooks {
    std::function<void()> finSnapLoad, finReadAll;   // the PnL window opens
    std::function<void()> dealsSyncRecent;           // the deals window opens
    std::function<void()> retroIndexRefresh;         // the replay window opens
    // View state of a tool window kind reset as it opens (limit orders: both
    // of its states).
    std::function<void(std::int32_t kind)> viewReset;
    // The layout grid popup of the "Окно" item, for a new window, at the item.
    std::function<void(Win& w, const RectF& at)> layoutGridPopup;
    std::function<void(bool manual)> updCheck;       // a version check
    std::function<void()> reportDialog;              // the support report
    std::function<void()> screenersSave;             // screeners.txt
    // A new panel became the one keyboard actions address.
    std::function<void(std::int32_t panelId)> hoverPanelSet;
    // The algorithms item: the algorithms page's two callbacks cleared before
    // it opens; the panels whose algorithm is on; the window of ladders of
    // these symbols near the cursor (the new window, null when none opened).
    std::function<void()> algoPageReset;
    std::function<std::vector<std::int32_t>()> algoOnPanels;
    std::function<Win*(const std::vector<SymbolInfo>& symbols)> openComboWin;
};
OpenerHooks& openerHooks();

// The open tool window of a kind (settings windows also by page group:
// -1 the main settings, 5 the algorithms, any other page the ladder
// settings), null when none.
Win* toolWinOf(std::int32_t kind, std::int32_t page = -1);

// The bookkeeping of a tool window being destroyed: the algorithms and the
// ladder settings windows keep their last normal rectangle for the next
// opening (the ladder settings drop unapplied changes), the settings window
// ends key capture, colour picks and its colour editor, the instruments
// window forgets its panel and the screener settings commit their edit.
void toolWinDestroyed(Win& w);

// The close of a window that is not a main window: the ladder settings with
// unapplied changes ask first (Cancel keeps the window, Yes applies, No
// drops them); a secondary trading window stays when the ladders or the
// algorithms refuse to let its panels go. True when the window stays; false
// lets the default handling close it.
using CloseQuestion = std::function<Reply(void* owner, const std::wstring& text, const std::wstring& caption)>;
bool closeAsk(Win& w, const CloseQuestion& ask);

// A size at the cursor: cut to its monitor's work area, centred on it
// horizontally with its top 40 px above it, then moved inside.
RectI cursorPlacement(std::int32_t width, std::int32_t height);

// Tool windows. WinKind has enumerators named settingsWin, finWin and
// dealsWin, so the openers live in a namespace; the others are also given
// plainly.
namespace openers {
void settingsWin();
void finWin();
void dealsWin();
void limitOrdersWin();
void screenerHistoryWin();
void notificationsWin();
void retroWin();
// The replay window on its settings tab, opened or brought to the front.
void retroWinSettings();
void newsListWin();
void algoHistoryWin();
void instrumentSearchWin(std::int32_t targetPanelId);
void screenerSettingsWin(std::int32_t panelId);
enum class AtCursor { No, Yes };
void settingsOpen(std::int32_t page, AtCursor atCursor);

// The actions of the algorithms item of the main menu, which is never shown:
// a left click opens the algorithms window, a right click the ladders of the
// symbols whose algorithm is on (in ascending panel id order, each symbol
// once, only symbols the catalogue knows) in one window whose only tab is
// named "Алгоритмы"; without such a symbol the journal says so.
void algosMenuOpen();
Win* algoLaddersWin();

// Secondary trading windows; each sets layoutDirty. The result is the new
// window, null when it could not be made.
Win* newTradingWin();
Win* listPanelWin(std::int32_t panelKind);
Win* openSymbolWin(const std::string& key);
// Panel::openChartWin of the source panel.
Win* openChartWin(std::int32_t sourcePanelId);
}  // namespace openers

using openers::algoHistoryWin;
using openers::algoLaddersWin;
using openers::algosMenuOpen;
using openers::instrumentSearchWin;
using openers::limitOrdersWin;
using openers::newsListWin;
using openers::screenerHistoryWin;
using openers::listPanelWin;
using openers::newTradingWin;
using openers::notificationsWin;
using openers::openSymbolWin;
using openers::retroWin;
using openers::retroWinSettings;
using openers::screenerSettingsWin;
using openers::settingsOpen;
