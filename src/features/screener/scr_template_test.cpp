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
    p.scrTemplate = "rise";
    p.scrRunning = true;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↑ 2.5%/15м");
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑ 2.5% за 15 мин");
    p.scrRunning = false;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↑ 2.5%/15м ·стоп");
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑ 2.5% за 15 мин  (остановлен)");
    p.scrTemplate = "both";
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑↓ 3.0% за 60 мин  (остановлен)");
    p.scrTemplate = "fall";
    p.scrRunning = true;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↓ 0.25%/5м");
    p.scrTemplate = "deleted";
    EXPECT_EQ(scrTemplateLabel(p, true), L"шаблон не найден");
}

}  // namespace
