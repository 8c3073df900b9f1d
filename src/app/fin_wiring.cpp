#include "app/fin_wiring.h"

#include <atomic>
#include <string>

#include "accounts/conns.h"
#include "app/app_tick.h"
#include "app/clipboard.h"
#include "app/dialogs.h"
#include "app/layout_tools.h"
#include "app/openers.h"
#include "app/paint.h"
#include "app/redraw.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "core/ui_wake.h"
#include "features/fin/fin_read.h"
#include "features/fin/fin_window.h"
#include "features/fin/pnl_days.h"
#include "features/limits/limits.h"
#include "features/limits/limits_window.h"
#include "ui/text_table.h"

namespace {
// Set by worker threads (a cancel's end, a read run's end); the UI thread
// takes them: the title bar's next count reads anew, every window redraws.
std::atomic<bool> countReadWanted{false};
std::atomic<bool> limitsRedrawWanted{false};

void invalidateTool(std::int32_t kind) {
    if (Win* w = toolWinOf(kind)) w->invalidate();
}

void* finHwnd() {
    Win* w = toolWinOf(WinKind::finWin);
    return w ? w->hwnd : nullptr;
}
}  // namespace

void installFinWiring() {
    OpenerHooks& o = openerHooks();
    o.finSnapLoad = finSnapLoad;
    o.finReadAll = [] {
        finTickState().lastRun = 0;
        finReadAll();
    };

    // The PnL window paints itself; the other kinds keep what was installed.
    PaintHooks& paint = paintHooks;
    auto kinds = std::move(paint.drawKind);
    paint.drawKind = [kinds = std::move(kinds)](Win& w, std::int32_t kind) {
        if (kind == WinKind::finWin)
            drawFin(w);
        else if (kinds)
            kinds(w, kind);
    };
    FinWinHooks& win = finWinHooks();
    win.openCoin = [](const std::string& key) { openers::openSymbolWin(key); };
    win.openSettings = [] { openers::settingsWin(); };
    win.copyText = [](const std::string& utf8) { copyToClipboard(finHwnd(), utf8); };
    win.ask = [](const std::wstring& text, const std::wstring& caption) {
        return askYesNo(finHwnd(), tr(text), tr(caption));
    };

    FinHooks& f = finHooks();
    f.winOpen = [] { return toolWinOf(WinKind::finWin) != nullptr; };
    f.repaint = [] { invalidateTool(WinKind::finWin); };

    TickHooks& t = tickHooks();
    t.finTick = finTick;
    t.limitWinRepaint = [] {
        if (limitsRedrawWanted.exchange(false))
            invalidateAll();
        else
            invalidateTool(WinKind::limitsWin);
    };

    LimitHooks& l = limitHooks();
    l.askWarn = [](void* owner, const std::wstring& text, const std::wstring& caption) {
        return askWarnYesNo(owner, tr(text), tr(caption));
    };
    l.readSoon = [] {
        countReadWanted = true;
        wakeUi();
    };
    l.invalidateAll = [] {
        limitsRedrawWanted = true;
        wakeUi();
    };

    TitleHooks& title = titleHooks();
    title.limitsReadAcct = limitsReadAcct;
    title.limitsCollectCount = [] {
        if (countReadWanted.exchange(false)) limitCountCache.refreshedAt = 0;
        return limitsCollect().size();
    };
    procRoutes().cancelAllLimits = [](Win& w) { cancelAllLimits(w.hwnd); };

    LimitsWinHooks& lw = limitsWinHooks();
    lw.openWhere = openWhereText;
    lw.showPanel = [](const std::string& key) { return showPanel(key, 0); };

    ToolHooks& tool = toolHooks;
    tool.finDayValue = finManualEnter;
    // The limit rows copy the instrument's ticker text; the other kinds keep
    // what was installed before.
    auto others = std::move(tool.rowTicker);
    tool.rowTicker = [others = std::move(others)](int kind, float x, float y) {
        if (kind != WinKind::limitsWin) return others ? others(kind, x, y) : std::string();
        SymbolInfo s;
        return limitsRowAt(x, y, s) ? symbolCopyText(s) : std::string();
    };
}
