// The bot's ladder picture under Wine: a demo ladder with a book drawn
// off-screen through WIC and Direct2D, encoded as PNG and queued as one
// "sendPhoto" upload; the PNG's signature and size, its pixels, the form of
// the upload, and the on-screen ladder's state after it. The picture is saved
// in the build folder (tg_shot_ladder.png) to be looked at.
#include "app/tg_shot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "app/panel_draw.h"
#include "app/windows.h"
#include "core/market.h"
#include "features/telegram/tg_api.h"
#include "ladder/ladder_draw.h"
#include "ladder/panel.h"
#include "png_file.h"
#include "test_window.h"
#include "tg_test_rig.h"
#include "ui/recording_canvas.h"

namespace {

constexpr std::int64_t chatId = 4242;

std::uint32_t be32(const std::string& s, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

class TgShotWin : public TgRig {
protected:
    Panel* panel = nullptr;
    PanelDrawer keptDrawer;
    Win* screen = nullptr;

    void SetUp() override {
        TgRig::SetUp();
        ASSERT_TRUE(startDrawing());
        activate();
        SymbolInfo s;
        s.market = 0;
        s.symbol = "SOLUSDT";
        s.base = "SOL";
        s.quote = "USDT";
        s.tick = 0.01;
        s.step = 0.1;
        panel = panelCreate(s.key());
        {
            std::lock_guard lock(panel->market->mu);
            Market& m = *panel->market;
            m.info = s;
            m.state = 1;
            for (int i = 1; i <= 40; ++i) {
                m.bids[150.00 - 0.01 * i] = 20.0 * (1 + i % 7);
                m.asks[150.00 + 0.01 * (i - 1)] = 25.0 * (1 + i % 5);
            }
            m.bids[149.80] = 4000;   // a large level
            m.tape.push_back({150.00, 3, true, 0, 0});
            m.tape.push_back({149.99, 5, false, 0, 0});
        }
        keptDrawer = std::exchange(panelDrawers[ladderPanel], [](Win& w, LayoutNode& leaf, Panel& p) {
            drawLadder(w, leaf.rect.left, leaf.rect.top, leaf.rect.right, leaf.rect.bottom, p);
        });
    }
    void TearDown() override {
        panelDrawers[ladderPanel] = std::move(keptDrawer);
        if (screen) {
            std::erase(winList, screen);
            delete screen;
        }
        tickerRects.clear();
        exportMode = ExportMode{};
        if (panel) panelRegistry.erase(panel->id);
        TgRig::TearDown();
    }
    // The ladder on screen: a trading window at that DPI with the panel's leaf.
    void onScreen(float dpi, RectF leaf) {
        screen = new Win;
        screen->kind = tradingWin;
        screen->dpi = dpi;
        screen->tabs.assign(1, nullptr);
        screen->tree = makeLayoutNode();
        screen->tree->ids = {panel->id};
        screen->tree->rect = leaf;
        winList.push_back(screen);
        // One frame of it, as a paint leaves the ladder's own state.
        RecordingCanvas rec;
        screen->cv = &rec;
        drawPanel(*screen, *screen->tree);
        screen->cv = nullptr;
    }
    // The one upload queued, its PNG checked for the size.
    TgRequest photo(int width, int height) {
        const std::vector<TgRequest> q = queued();
        EXPECT_EQ(q.size(), 1u);
        if (q.empty()) return {};
        const TgRequest& r = q[0];
        EXPECT_EQ(r.method, "sendPhoto");
        const std::string& png = r.body;
        EXPECT_GT(png.size(), 33u);
        if (png.size() <= 33) return r;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(png, 16), static_cast<std::uint32_t>(width));
        EXPECT_EQ(be32(png, 20), static_cast<std::uint32_t>(height));
        return r;
    }
};

}  // namespace

TEST_F(TgShotWin, ALadderAt150PercentGivesA450By750PngAndLeavesTheScreenAsItWas) {
    onScreen(144, {0, 30, 300, 530});
    const double centre = panel->centre;
    const float posBar = panel->posBar;
    const std::int32_t digits = panel->priceDigits;
    const RectF ticker = tickerRects[panel->id];
    ASSERT_FALSE(std::isnan(centre));
    tgLadderShot(chatId, panel->id);
    EXPECT_TRUE(messagesTo(chatId).empty());
    const TgRequest r = photo(450, 750);
    EXPECT_EQ(r.fileField, "photo");
    EXPECT_EQ(r.fileName, "ladder.png");
    EXPECT_EQ(r.fileType, "image/png");
    ASSERT_EQ(r.fields.size(), 3u);
    EXPECT_EQ(r.fields[0], std::make_pair(std::string("chat_id"), std::string("4242")));
    EXPECT_EQ(r.fields[1].first, "caption");
    EXPECT_EQ(r.fields[1].second.rfind("<b>", 0), 0u) << r.fields[1].second;
    EXPECT_NE(r.fields[1].second.find("SOL"), std::string::npos) << r.fields[1].second;
    // The form as the sender writes it: the fields, then the file.
    const std::string body = tgMultipart(r, r.body, "----vtl");
    const std::size_t caption = body.find("name=\"caption\"");
    const std::size_t file = body.find("name=\"photo\"; filename=\"ladder.png\"");
    ASSERT_NE(file, std::string::npos);
    EXPECT_LT(caption, file);
    EXPECT_NE(body.find("Content-Type: image/png", file), std::string::npos);
    // The on-screen ladder keeps its scroll and drawing state.
    EXPECT_EQ(panel->centre, centre);
    EXPECT_EQ(panel->posBar, posBar);
    EXPECT_EQ(panel->priceDigits, digits);
    EXPECT_EQ(tickerRects[panel->id].left, ticker.left);
    EXPECT_EQ(tickerRects[panel->id].right, ticker.right);
    EXPECT_FALSE(exportMode.on);
    // The picture: kept for a look, and more than one colour in it.
    const std::wstring saved = buildFile(L"tg_shot_ladder.png");
    {
        std::ofstream f(std::filesystem::path(saved), std::ios::binary);
        f.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
    }
    PngImage img;
    std::string why;
    ASSERT_TRUE(readPng(std::filesystem::path(saved), img, why)) << why;
    EXPECT_EQ(img.width, 450u);
    EXPECT_EQ(img.height, 750u);
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < img.px.size(); i += 97) colours.insert(img.px[i] | 0xFF000000u);
    EXPECT_GT(colours.size(), 4u);
}

TEST_F(TgShotWin, ALadderInNoWindowIsDrawnAt480By864AndAClosedOneSendsText) {
    tgLadderShot(chatId, panel->id);
    photo(480, 864);
    clearQueued();
    const std::int32_t id = panel->id;
    panelRegistry.erase(id);
    panel = nullptr;
    tgLadderShot(chatId, id);
    EXPECT_EQ(messagesTo(chatId), std::vector<std::string>{"Этот стакан уже закрыт."});
}

TEST_F(TgShotWin, TheLargestPictureIs2400By2400) {
    onScreen(192, {0, 30, 2000, 1830});
    tgLadderShot(chatId, panel->id);
    photo(2400, 2400);
}
