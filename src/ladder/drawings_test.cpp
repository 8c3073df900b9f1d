#include "ladder/drawings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "ladder/chart_view.h"
#include "ladder/panel.h"
#include "temp_data_dir.h"

namespace {

constexpr std::uint32_t vkBack = 0x08, vkEnter = 0x0D, vkEscape = 0x1B, vkDelete = 0x2E;

using Store = std::map<std::string, std::vector<Drawing>>;

struct DrawingStore : ::testing::Test {
    TempDataDir dir;
    Panel panel;
    void SetUp() override {
        drawingsBySymbol.clear();
        drawingUndo.clear();
        drawEdit.reset();
        chartTools = {};
        panel.id = 3;
        panel.kind = chartPanel;
        panel.key = "BNF:BTCUSDT";
    }
    void TearDown() override {
        flushFileWrites();
        drawingsBySymbol.clear();
        drawingUndo.clear();
        drawEdit.reset();
        chartTools = {};
    }
    std::string onDisk() {
        flushFileWrites();
        return readFile(dir.path() + L"\\drawings.txt");
    }
    void select(int index, bool typing = false) {
        drawEdit.reset();
        drawEdit.panel = panel.id;
        drawEdit.index = index;
        drawEdit.typing = typing;
    }
};

TEST(DrawingsFile, LinesAreWrittenByteExactInKeyOrder) {
    Store s;
    Drawing fib;
    fib.kind = 4;
    fib.t[0] = 1700000000000;
    fib.p[0] = 0.1;
    fib.t[1] = 1.5;
    fib.p[1] = -2;
    s["BYF:ETHUSDT"].push_back(fib);
    Drawing text;
    text.kind = 15;
    text.text = L"a = b  c";
    text.color = 0xE8EAED;
    text.width = 1;
    s["BNF:BTCUSDT"].push_back(text);
    Drawing eq;
    eq.kind = 15;
    eq.text = L"=";
    s["BNF:BTCUSDT"].push_back(eq);
    s["KRS:XBTUSD"];   // an empty list writes nothing
    EXPECT_EQ(drawingsText(s),
              "BNF:BTCUSDT 15 0 0 0 0 0 0 15264493 1 =a = b  c\r\n"
              "BNF:BTCUSDT 15 0 0 0 0 0 0 2712319 2 ==\r\n"
              "BYF:ETHUSDT 4 1700000000000 0.10000000000000001 1.5 -2 0 0 2712319 2 -\r\n");
    Store back;
    drawingsParse(drawingsText(s), back);
    ASSERT_EQ(back["BNF:BTCUSDT"].size(), 2u);
    EXPECT_EQ(back["BNF:BTCUSDT"][0].text, L"a = b  c");
    EXPECT_EQ(back["BNF:BTCUSDT"][1].text, L"=");
    EXPECT_DOUBLE_EQ(back["BYF:ETHUSDT"][0].p[0], 0.1);
    EXPECT_EQ(drawingsText(back), drawingsText(s));
}

TEST(DrawingsFile, ShortOddAndHostileLinesReadWhatParses) {
    Store s;
    const std::string text =
        "BNF:A 4 100 25000\n"                 // a short line: defaults
        "BNF:A 0 1 2 3 4 5 6 7 8 -\r\n"        // kind 0
        "BNF:A 17 1 2 3 4 5 6 7 8 -\r\n"       // kind 17
        "BNF:A x 1 2\r\n"                      // kind not a number
        "BNF:A 1 nan 2 3 4 5 6 7 2 -\r\n"      // not finite
        "BNF:A 1 1e999 2 3 4 5 6 7 2 -\r\n"    // out of range
        "BNF:A 15 1 2 3 4 5 6 7 2 =\r\n"       // a single "=": no text
        "BNF:A 15 1 2 3 4 5 6 7 2 =\xff\xfe ok\r\n"   // invalid UTF-8
        "BNF:A 15 1 2 3 4 5 6 7 2 =" + std::string(5000, 'w') + "\n"
        "\n"
        "BNF:A 13 1 2 3";                      // cut at the end
    drawingsParse(text, s);
    const auto& list = s["BNF:A"];
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].kind, 4);
    EXPECT_DOUBLE_EQ(list[0].t[0], 100);
    EXPECT_DOUBLE_EQ(list[0].p[0], 25000);
    EXPECT_DOUBLE_EQ(list[0].t[1], 0);
    EXPECT_EQ(list[0].color, drawingBlue);
    EXPECT_FLOAT_EQ(list[0].width, 2);
    EXPECT_TRUE(list[1].text.empty());
    EXPECT_EQ(list[2].text, L"\uFFFD\uFFFD ok");
    EXPECT_EQ(list[3].text.size(), drawingTextMax);
    EXPECT_EQ(list[4].kind, 13);
    EXPECT_DOUBLE_EQ(list[4].t[1], 3);
}

TEST_F(DrawingStore, SavesGoToDrawingsTxtAndLoadBack) {
    Drawing d;
    d.kind = 4;
    d.t[0] = 10;
    d.p[0] = 5;
    drawingsBySymbol[panel.key].push_back(d);
    drawingsSave();
    EXPECT_EQ(onDisk(), "BNF:BTCUSDT 4 10 5 0 0 0 0 2712319 2 -\r\n");
    drawingsBySymbol.clear();
    drawingsLoad();
    ASSERT_EQ(drawingsBySymbol[panel.key].size(), 1u);
    EXPECT_DOUBLE_EQ(drawingsBySymbol[panel.key][0].p[0], 5);
    const auto levels = drawingLevels(panel.key);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_DOUBLE_EQ(levels[0].price, 5);
    chartTools.hideAll = true;
    EXPECT_TRUE(drawingLevels(panel.key).empty());
}

TEST_F(DrawingStore, The51stSnapshotDropsTheOldestAndUndoRestoresTheNewest) {
    for (int i = 0; i < 51; ++i) {
        Drawing d;
        d.kind = 4;
        d.p[0] = i;
        drawingsBySymbol[panel.key].push_back(d);
        drawingsPushUndo(panel.key);
    }
    ASSERT_EQ(drawingUndo[panel.key].size(), 50u);
    EXPECT_EQ(drawingUndo[panel.key].front().size(), 2u);   // the snapshot with one drawing went
    drawingsUndo(panel.key);
    EXPECT_EQ(drawingsBySymbol[panel.key].size(), 51u);
    for (int i = 0; i < 49; ++i) drawingsUndo(panel.key);
    EXPECT_TRUE(drawingUndo[panel.key].empty());
    EXPECT_EQ(drawingsBySymbol[panel.key].size(), 2u);
    drawingsUndo(panel.key);   // nothing left: nothing happens
    EXPECT_EQ(drawingsBySymbol[panel.key].size(), 2u);
    drawingsClear(panel.key);
    EXPECT_TRUE(drawingsBySymbol[panel.key].empty());
    EXPECT_EQ(onDisk(), "");
    drawingsUndo(panel.key);
    EXPECT_EQ(drawingsBySymbol[panel.key].size(), 2u);
}

TEST_F(DrawingStore, TypingTakesEveryKeyAndSwallowsThe201stCharacter) {
    Drawing t;
    t.kind = 15;
    drawingsBySymbol[panel.key].push_back(t);
    select(0, true);
    for (int i = 0; i < 201; ++i) EXPECT_TRUE(panel.drawingTakesChar(L'a'));
    EXPECT_EQ(drawingsBySymbol[panel.key][0].text.size(), 200u);
    EXPECT_FALSE(panel.drawingTakesChar(L'\t'));
    EXPECT_TRUE(panel.drawingKey('Q'));   // a hot key's letter goes to the text's editing
    EXPECT_TRUE(panel.drawingKey(vkBack));
    EXPECT_EQ(drawingsBySymbol[panel.key][0].text.size(), 199u);
    EXPECT_TRUE(panel.drawingKey(vkDelete));
    EXPECT_EQ(drawingsBySymbol[panel.key].size(), 1u);
    EXPECT_TRUE(panel.drawingKey(vkEnter));
    EXPECT_FALSE(drawEdit.typing);
    EXPECT_EQ(onDisk().size(), std::string("BNF:BTCUSDT 15 0 0 0 0 0 0 2712319 2 =").size() + 199 + 2);
    EXPECT_FALSE(panel.drawingKey('Q'));   // not typing: the key goes on
    EXPECT_TRUE(panel.drawingKey(vkDelete));
    EXPECT_TRUE(drawingsBySymbol[panel.key].empty());
    EXPECT_EQ(drawEdit.panel, 0);
    EXPECT_FALSE(panel.drawingKey(vkDelete));   // no selection, no tool
    chartTools.tool = 3;
    EXPECT_TRUE(panel.drawingKey(vkEscape));
    EXPECT_EQ(chartTools.tool, 0);
}

TEST_F(DrawingStore, EscDuringPlacementRemovesTheDrawing) {
    Drawing t;
    t.kind = 1;
    drawingsBySymbol[panel.key].push_back(t);
    select(0);
    drawEdit.placing = true;
    chartTools.tool = 1;
    EXPECT_TRUE(panel.drawingKey(vkEscape));
    EXPECT_TRUE(drawingsBySymbol[panel.key].empty());
    EXPECT_EQ(chartTools.tool, 0);
    EXPECT_FALSE(drawEdit.placing);
}

}  // namespace
