#include "app/fin_wiring.h"

#include <gtest/gtest.h>

#include "accounts/conns.h"
#include "app/app_tick.h"
#include "app/openers.h"
#include "app/title_bar.h"
#include "app/tool_input_rig.h"
#include "app/paint.h"
#include "features/fin/fin_read.h"
#include "features/fin/fin_view.h"
#include "features/fin/fin_window.h"
#include "features/limits/limits_window.h"
#include "limit_rig.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"

namespace {

// The hooks start-up fills, as they were before the test installed its own.
struct SavedHooks {
    OpenerHooks opener = openerHooks();
    TickHooks tick = tickHooks();
    TitleHooks title = titleHooks();
    ProcRoutes routes = procRoutes();
    FinHooks fin = finHooks();
    LimitsWinHooks window = limitsWinHooks();
    PaintHooks paint = paintHooks;
    FinWinHooks finWin = finWinHooks();
    ~SavedHooks() {
        paintHooks = paint;
        finWinHooks() = finWin;
        openerHooks() = opener;
        tickHooks() = tick;
        titleHooks() = title;
        procRoutes() = routes;
        finHooks() = fin;
        limitsWinHooks() = window;
    }
};

// A limit row's right click copies the instrument's ticker text, while the
// deals rows keep the ticker installed before; a cancel's end makes the title
// bar's next count read the exchanges anew.
TEST_F(InputTest, LimitRowsCopyTheirTickerAndACancelAsksANewRead) {
    SavedHooks saved;
    LimitRig lim;
    toolHooks.rowTicker = [](int kind, float, float) { return std::string(kind == dealsWin ? "BNF:DEAL" : ""); };
    installFinWiring();
    SymbolInfo s;
    s.market = 2;
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    lim.inUse(s);
    lim.demo.byKey[s.key()] = {limitOrder("1", true, 100, 1)};
    Win* w = tool(limitsWin);
    RecordingCanvas canvas;
    w->cv = &canvas;
    w->clientRect = {0, 0, 980, 560};
    drawLimits(*w, toolState.limitsScroll);
    EXPECT_EQ(toolHooks.rowTicker(limitsWin, 300, 72 + 14), symbolCopyText(s));
    EXPECT_EQ(toolHooks.rowTicker(limitsWin, 300, 72 + 28 + 14), "");
    EXPECT_EQ(toolHooks.rowTicker(dealsWin, 300, 86), "BNF:DEAL");
    w->cv = nullptr;

    limitCountCache.refreshedAt = 12345;
    limitHooks().readSoon();
    EXPECT_EQ(titleHooks().limitsCollectCount(), 1u);
    EXPECT_EQ(limitCountCache.refreshedAt, 0u);
    limitCountCache.refreshedAt = 777;
    titleHooks().limitsCollectCount();
    EXPECT_EQ(limitCountCache.refreshedAt, 777u) << "asked once, read once";
    limitCountCache = {};
}

// Paint kind 5 is the PnL window's own painter; the other kinds keep the
// painter installed before; the window's shell hooks are filled.
TEST_F(InputTest, PnlWindowPaintsItselfAndOtherKindsKeepTheirPainter) {
    SavedHooks saved;
    if (!uiText) {
        startRender();
        makeFixedFormats();
    }
    std::vector<std::int32_t> others;
    paintHooks.drawKind = [&](Win&, std::int32_t kind) { others.push_back(kind); };
    installFinWiring();
    Win* w = tool(finWin);
    RecordingCanvas canvas;
    w->cv = &canvas;
    w->clientRect = {0, 0, 880, 700};
    paintHooks.drawKind(*w, finWin);
    EXPECT_NE(canvas.textCall(L"⟳ Обновить"), nullptr);
    EXPECT_TRUE(others.empty());
    paintHooks.drawKind(*w, dealsWin);
    EXPECT_EQ(others, std::vector<std::int32_t>{dealsWin});
    w->cv = nullptr;
    finClicks.clear();
    finRightClicks.clear();
    const FinWinHooks& h = finWinHooks();
    EXPECT_TRUE(h.openCoin && h.openSettings && h.copyText && h.ask);
}

}  // namespace
