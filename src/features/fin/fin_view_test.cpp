#include "features/fin/fin_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "temp_data_dir.h"

namespace {

// The PnL window's state is process-wide: fresh for each test, back as it
// was after it.
class FinState : public ::testing::Test {
protected:
    void SetUp() override {
        savedView_ = finView;
        savedBlocks_ = finBlocks();
        finView = FinView{};
        finBlocks() = FinBlocks{};
        finClicks.clear();
        finRightClicks.clear();
    }
    void TearDown() override {
        flushFileWrites();
        finView = savedView_;
        finBlocks() = savedBlocks_;
        finClicks.clear();
        finRightClicks.clear();
    }

private:
    FinView savedView_;
    FinBlocks savedBlocks_;
};

TEST_F(FinState, BlocksFileTextAndReading) {
    FinBlocks b;
    b.folded = {{"pos.sum", true}, {"cap.chart", true}, {"cal.day", false}};
    b.order = {{10, {"pos.list", "pos.sum"}}, {0, {"cap.chart", "cap.total"}}};
    // F lines in byte order of the id, unfolded ids left out, then O lines by view.
    EXPECT_EQ(finBlocksText(b), "F cap.chart\r\nF pos.sum\r\nO 0 cap.chart cap.total\r\nO 10 pos.list pos.sum\r\n");

    FinBlocks read;
    EXPECT_EQ(finBlocksParse("F cap.chart\nO 2  cal.day cal.grid\r\nOO 1 x\r\nX\r\nO\r\nO zz a\r\n\r\nF\n", read), 5);
    EXPECT_TRUE(read.folded["cap.chart"]);
    EXPECT_EQ(read.order[2], (std::vector<std::string>{"cal.day", "cal.grid"}));
    EXPECT_EQ(read.order.count(1), 0u) << "a first word of two characters is no O line";
    // A later O line of a view replaces the earlier one.
    finBlocksParse("O 2 cal.bars\r\n", read);
    EXPECT_EQ(read.order[2], (std::vector<std::string>{"cal.bars"}));
}

// Folding and moving rewrite the file at once; a start-up reads it back;
// unfolding drops the F line.
TEST_F(FinState, FoldsAndMovesKeptInTheFile) {
    TempDataDir dir;
    finBlocksLoad();
    EXPECT_TRUE(finBlocks().folded.empty() && finBlocks().order.empty()) << "no file: built-in order, nothing folded";
    finBlocks().order[0] = {"cap.total", "cap.share", "cap.chart"};
    finBlockFold("cap.chart");
    finBlockDown(0, 0);
    finBlockUp(0, 0);    // the first has no predecessor: nothing
    finBlockDown(0, 2);  // the last has no successor: nothing
    flushFileWrites();
    EXPECT_EQ(readFile(finBlocksPath()), "F cap.chart\r\nO 0 cap.share cap.total cap.chart\r\n");

    finBlocks() = FinBlocks{};
    finBlocksLoad();
    EXPECT_TRUE(finBlocks().folded["cap.chart"]);
    EXPECT_EQ(finBlocks().order[0], (std::vector<std::string>{"cap.share", "cap.total", "cap.chart"}));
    finBlockFold("cap.chart");
    flushFileWrites();
    EXPECT_EQ(readFile(finBlocksPath()), "O 0 cap.share cap.total cap.chart\r\n");
}

// Lines the reader cannot use are kept aside before the next write.
TEST_F(FinState, UnreadLinesOfTheBlocksFileAreKeptAside) {
    TempDataDir dir;
    ASSERT_TRUE(writeFileAtomic(finBlocksPath(), "F cap.chart\r\nO x cap.total\r\n"));
    finBlocksLoad();
    EXPECT_TRUE(finBlocks().folded["cap.chart"]);
    finBlockFold("cap.total");
    flushFileWrites();
    EXPECT_FALSE(keptAsideAs(finBlocksPath()).empty());
}

// Among the entries holding a point the last registered wins; above the
// content's top only the header's entries count, and right presses none.
TEST_F(FinState, PressesTakeTheLastEntryAndTheHeaderAboveTheContent) {
    std::vector<std::string> ran;
    const auto entry = [&](RectF r, const char* name) { return ClickRegion{r, [&ran, name] { ran.push_back(name); }}; };
    finClicks = {entry({0, 0, 200, 50}, "nav"), entry({0, 0, 600, 400}, "row"), entry({0, 100, 200, 150}, "button")};
    finRightClicks = {entry({0, 0, 600, 400}, "copy")};
    finView.headerClicks = 1;
    finView.scrollTop = 54;
    struct Case {
        float x, y;
        bool right;
        const char* want;   // null: nothing runs
    } cases[] = {
        {50, 20, false, "nav"},       // a row scrolled under the header is not hit there
        {300, 20, false, nullptr},
        {50, 120, false, "button"},   // drawn over the row
        {300, 120, false, "row"},
        {50, 120, true, "copy"},
        {50, 20, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.right ? " right" : ""));
        ran.clear();
        EXPECT_EQ(finPress(c.x, c.y, c.right), c.want != nullptr);
        EXPECT_EQ(ran, c.want ? std::vector<std::string>{c.want} : std::vector<std::string>{});
    }
}

TEST_F(FinState, WheelEditingAndNavigation) {
    finWheel(-2);
    EXPECT_EQ(finView.scroll, 120);
    finWheel(3);
    EXPECT_EQ(finView.scroll, 0) << "never above the top";

    // The amount and the goal keep a running edit; the manual PnL restarts.
    finEditStart(finAmountField);
    finView.editText = L"12";
    finEditStart(finAmountField);
    EXPECT_EQ(finView.editText, L"12");
    finEditStart(finManualField);
    EXPECT_EQ(finView.editField, finManualField);
    EXPECT_TRUE(finView.editText.empty());
    finView.editText = L"-5";
    finEditStart(finManualField);
    EXPECT_TRUE(finView.editText.empty());

    finView.scroll = 300;
    finView.editText = L"7";
    finPageSelect(3);
    EXPECT_EQ(finView.page, 3);
    EXPECT_EQ(finView.scroll, 0);
    EXPECT_EQ(finView.editField, finNoField);
    EXPECT_TRUE(finView.editText.empty());

    finEditStart(finGoalField);
    finDaySelect("2025-03-07");
    EXPECT_EQ(finView.selectedDay, "2025-03-07");
    EXPECT_EQ(finView.editField, finNoField);
    finEditStart(finManualField);
    finDayClose();
    EXPECT_TRUE(finView.selectedDay.empty());
    EXPECT_EQ(finView.editField, finNoField);
}

}  // namespace
