#include "features/screener/scr_template.h"

#include <gtest/gtest.h>

namespace {

// The template list is process-wide: put back after the test.
class ScrTemplateLabel : public ::testing::Test {
protected:
    void SetUp() override { saved_ = scrTemplates; }
    void TearDown() override { scrTemplates = saved_; }

private:
    std::vector<ScrTemplate> saved_;
};

TEST_F(ScrTemplateLabel, Forms) {
    scrTemplates = {{"rise", 1, 2.5, 15}, {"both", 0, 3, 60}, {"fall", 2, 0.25, 5}};
    Panel p;
    p.scrName = "rise";
    p.scrOn = true;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↑ 2.5%/15м");
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑ 2.5% за 15 мин");
    p.scrOn = false;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↑ 2.5%/15м ·стоп");
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑ 2.5% за 15 мин  (остановлен)");
    p.scrName = "both";
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑↓ 3.0% за 60 мин  (остановлен)");
    p.scrName = "fall";
    p.scrOn = true;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↓ 0.25%/5м");
    p.scrName = "deleted";
    EXPECT_EQ(scrTemplateLabel(p, true), L"шаблон не найден");
}

// A new template watches one minute for a 3 % move either way, beeps and
// frames the coin's ladders for a minute; a signal lives 20 s.
TEST_F(ScrTemplateLabel, NewTemplateDefaults) {
    scrTemplates.clear();
    const ScrTemplate& t = scrTemplateNew();
    EXPECT_EQ(t.name, "Шаблон 1");
    EXPECT_EQ(t.windowMin, 1);
    EXPECT_EQ(t.thresholdPct, 3.0);
    EXPECT_EQ(t.direction, 0);
    EXPECT_TRUE(t.markets.empty());
    EXPECT_TRUE(t.quotes.empty());
    EXPECT_EQ(t.minVolume, 0.0);
    EXPECT_TRUE(t.sound);
    EXPECT_FALSE(t.notify);
    EXPECT_TRUE(t.highlight);
    EXPECT_EQ(t.highlightSec, 60);
    EXPECT_EQ(t.thicknessPx, 2);
    EXPECT_FALSE(t.gradient);
    EXPECT_EQ(t.soundPct, 0.0);
    EXPECT_FALSE(t.blink);
    EXPECT_EQ(t.lifetimeSec, 20);
}

}  // namespace
