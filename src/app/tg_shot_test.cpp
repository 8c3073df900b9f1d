// The bot's ladder picture without the platform: its size from the ladder's
// place, the drawing that leaves the panel as it was, the caption, and the
// one photo or the one text it sends.
#include "app/tg_shot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/panel_draw.h"
#include "app/windows.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "features/algos/algo_runtime.h"
#include "features/algos/algo_state.h"
#include "ladder/panel.h"
#include "ui/measure_text.h"
#include "ui/panel_formulas.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/shared_geometry.h"
#include "ui/text_formats.h"
#include "tg_test_rig.h"

namespace {

constexpr std::int64_t wallNow = 1'760'000'000'000;
constexpr std::int64_t chatId = 4242;

TEST(TgShotSize, ScaleRoundingAndLimits) {
    const struct {
        float w, h, dpi;
        int width, height;
        float scale;
    } cases[] = {
        {300, 500, 144, 450, 750, 1.5f},      // the ladder at 150 %
        {100, 500, 144, 480, 864, 1},         // too narrow: the fallback at scale 1
        {300, 132, 144, 480, 864, 1},         // 199 px high
        {106.5f, 133, 144, 160, 200, 1.5f},   // 159.75 x 199.5 rounds to 160 x 200
        {2000, 1800, 192, 2400, 2400, 2},     // each side at most 2400
        {301, 501, 96, 300, 500, 1},          // made even
        {301, 501, 72, 300, 500, 1},          // never below scale 1
        {160, 200, 96, 160, 200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " @" << c.dpi);
        const TgShotSize s = tgShotSize(c.w, c.h, c.dpi);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_FLOAT_EQ(s.scale, c.scale);
    }
}

class TgShot : public TgRig {
protected:
    RecordingCanvas rec;
    Panel* panel = nullptr;
    std::vector<Win*> added;
    PanelDrawer keptDrawer;
    std::vector<ExportMode> modesSeen;

    void SetUp() override {
        TgRig::SetUp();
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        setShellClock({[] { return std::uint64_t{1000}; }, [] { return wallNow; }});
        SymbolInfo s;
        s.market = 0;
        s.symbol = "ETHUSDT";
        s.base = "ETH";
        s.quote = "USDT";
        s.tick = 0.01;
        panel = panelCreate(s.key());
        {
            std::lock_guard lock(panel->market->mu);
            panel->market->info = s;
        }
        // A drawer that moves what a ladder's paint moves.
        keptDrawer = std::exchange(panelDrawers[ladderPanel], [this](Win&, LayoutNode&, Panel& p) {
            modesSeen.push_back(exportMode);
            p.centre = 2000.5;
            p.posBar = 0.7f;
            p.clockBand = 0.4f;
            p.priceDigits = 9;
            p.priceDigitsAt = 77;
        });
    }
    void TearDown() override {
        panelDrawers[ladderPanel] = std::move(keptDrawer);
        for (Win* w : added) {
            std::erase(winList, w);
            delete w;
        }
        tickerRects.clear();
        algoOnSet.clear();
        exportMode = ExportMode{};
        panelRegistry.erase(panel->id);
        setShellClock({});
        TgRig::TearDown();
    }
    // A window of the list with one leaf showing the panel in tab `tab` of `tabCount`.
    Win& window(std::int32_t kind, float dpi, RectF leafRect, int tabCount = 1, int tab = 0) {
        Win* w = new Win;
        w->kind = kind;
        w->dpi = dpi;
        w->tabs.assign(static_cast<std::size_t>(tabCount), nullptr);
        for (int i = 0; i < tabCount; ++i) {
            LayoutNode* leaf = makeLayoutNode();
            if (i == tab) leaf->ids = {panel->id};
            leaf->rect = leafRect;
            if (i == w->activeTab)
                w->tree = leaf;
            else
                w->tabs[static_cast<std::size_t>(i)] = leaf;
        }
        winList.push_back(w);
        added.push_back(w);
        return *w;
    }
    std::string caption() const {
        SymbolInfo s;
        {
            std::lock_guard lock(panel->market->mu);
            s = panel->market->info;
        }
        return "<b>" + htmlEscape(symbolText(s)) + "</b> · " + hmText(wallNow, true);
    }
};

}  // namespace

TEST_F(TgShot, TheSizeIsTheFirstTradingWindowsLeafOfThePanel) {
    EXPECT_EQ(tgShotSizeOf(panel->id).width, 480);   // in no window
    window(settingsWin, 192, {0, 0, 600, 900});      // another kind: not looked at
    EXPECT_EQ(tgShotSizeOf(panel->id).height, 864);
    window(tradingWin, 144, {10, 40, 310, 540}, 3, 2);   // a tab not shown: its stored tree
    window(tradingWin, 96, {0, 0, 800, 800});
    const TgShotSize s = tgShotSizeOf(panel->id);
    EXPECT_EQ(s.width, 450);
    EXPECT_EQ(s.height, 750);
    EXPECT_FLOAT_EQ(s.scale, 1.5f);
}

TEST_F(TgShot, ThePictureLeavesTheOnScreenLadderAsItWas) {
    panel->centre = 1999.25;
    panel->posBar = 0.25f;
    panel->clockBand = 1;
    panel->priceDigits = 7;
    panel->priceDigitsAt = 5;
    tickerRects[panel->id] = {1, 2, 3, 4};
    Win w;
    w.cv = &rec;
    const TgShotSize size{450, 750, 1.5f};
    tgShotPaint(w, panel->id, size, wallNow);
    ASSERT_EQ(modesSeen.size(), 1u);
    EXPECT_TRUE(modesSeen[0].on);
    const std::wstring stamp = tgShotStamp(wallNow);
    EXPECT_EQ(stamp.size(), std::wstring(L"dd.mm hh:mm:ss").size());
    EXPECT_FLOAT_EQ(modesSeen[0].margin, measureText(stamp, smallText) + 14);
    EXPECT_FALSE(exportMode.on);
    EXPECT_EQ(panel->centre, 1999.25);
    EXPECT_EQ(panel->posBar, 0.25f);
    EXPECT_EQ(panel->clockBand, 1);
    EXPECT_EQ(panel->priceDigits, 7);
    EXPECT_EQ(panel->priceDigitsAt, 5);
    ASSERT_EQ(tickerRects.count(panel->id), 1u);
    EXPECT_EQ(tickerRects[panel->id].right, 3);
    // The leaf fills the picture in DIPs; the stamp is right-aligned at its top.
    ASSERT_NE(w.tree, nullptr);
    EXPECT_FLOAT_EQ(w.tree->rect.right, 300);
    EXPECT_FLOAT_EQ(w.tree->rect.bottom, 500);
    const DrawCall* drawn = rec.textCall(stamp);
    ASSERT_NE(drawn, nullptr);
    EXPECT_FLOAT_EQ(drawn->rect.right, 296);
    EXPECT_FLOAT_EQ(drawn->rect.bottom, 22);
    // A ladder never drawn before keeps no ticker place of the picture.
    tickerRects.clear();
    panel->centre = NAN;
    tgShotPaint(w, panel->id, size, wallNow);
    EXPECT_EQ(tickerRects.count(panel->id), 0u);
    EXPECT_TRUE(std::isnan(panel->centre));
}

TEST_F(TgShot, TheCaptionNamesTheCoinAndItsAlgorithm) {
    EXPECT_EQ(tgShotCaption(*panel, wallNow), caption());
    algoOnSet.insert(panel->id);
    SymbolInfo s;
    {
        std::lock_guard lock(panel->market->mu);
        s = panel->market->info;
    }
    EXPECT_EQ(tgShotCaption(*panel, wallNow), caption() + " · " + htmlEscape(algoKindOf(s)) + ": " +
                                                   htmlEscape(toUtf8(algoStateText(panel->id))));
}

TEST_F(TgShot, OnePhotoOrOneText) {
    activate();
    window(tradingWin, 144, {0, 30, 300, 530});
    int renders = 0;
    TgShotSize asked;
    const TgShotRender fails = [&](const TgShotSize& s, const std::function<void(Win&)>&, std::string&) {
        ++renders;
        asked = s;
        return false;
    };
    const TgShotRender makes = [&](const TgShotSize& s, const std::function<void(Win&)>& paint, std::string& png) {
        ++renders;
        Win w;
        w.cv = &rec;
        paint(w);
        png = "\x89PNG picture";
        asked = s;
        return true;
    };
    tgLadderShotWith(chatId, panel->id + 1000, makes);
    EXPECT_EQ(renders, 0);
    EXPECT_EQ(messagesTo(chatId), std::vector<std::string>{"Этот стакан уже закрыт."});
    clearQueued();
    tgLadderShotWith(chatId, panel->id, fails);
    EXPECT_EQ(asked.width, 450);
    EXPECT_EQ(messagesTo(chatId), std::vector<std::string>{"Скрин: картинка не получилась (Direct2D / WIC)"});
#ifndef _WIN32
    clearQueued();
    tgLadderShot(chatId, panel->id);   // the host has no imaging component
    EXPECT_EQ(messagesTo(chatId), std::vector<std::string>{"Скрин: картинка не получилась (Direct2D / WIC)"});
#endif
    clearQueued();
    tgLadderShotWith(chatId, panel->id, makes);
    EXPECT_EQ(modesSeen.size(), 1u);   // drawn once, by the render
    const std::vector<TgRequest> q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].method, "sendPhoto");
    EXPECT_EQ(q[0].fileField, "photo");
    EXPECT_EQ(q[0].fileName, "ladder.png");
    EXPECT_EQ(q[0].fileType, "image/png");
    EXPECT_EQ(q[0].body, "\x89PNG picture");
    EXPECT_TRUE(q[0].filePath.empty());
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"chat_id", "4242"}, {"caption", caption()}, {"parse_mode", "HTML"}};
    EXPECT_EQ(q[0].fields, fields);
}
