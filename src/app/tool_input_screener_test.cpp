#include "app/tool_input.h"

#include <gtest/gtest.h>

#include "app/scr_set.h"
#include "features/screener/scr_template.h"
#include "ladder/panel.h"
#include "temp_data_dir.h"
#include "app/tool_input_rig.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"

namespace {

// The window as it is drawn for a screener panel with one template, and the
// presses and keys the window procedure hands to its input.
struct ScreenerInput : InputTest {
    RecordingCanvas rec;
    Win* w = nullptr;
    int saves = 0;
    void SetUp() override {
        InputTest::SetUp();
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        ScrTemplate t;
        t.name = "Шаблон 1";
        t.thresholdPct = 2;
        t.windowMin = 15;
        t.sound = false;
        scrTemplates = {t};
        Panel* p = panelCreate("");
        p->kind = screenerPanel;
        p->scrName = "Шаблон 1";
        scrSetPanel = p->id;
        screenersSaveHook = [this] { ++saves; };
        w = tool(screenerSetWin);
        w->cv = &rec;
        w->clientRect = {0, 0, 900, 700};
        draw();
    }
    void TearDown() override {
        if (isOpenWindow(w)) w->cv = nullptr;   // Esc may have closed it
        scrTemplates.clear();
        screenersSaveHook = nullptr;
        scrSetPanel = 0;
        scrSetDropdown = 0;
        scrSetField = -1;
        scrSetEditText.clear();
        scrSetClicks.clear();
        editState = EditState{};
        InputTest::TearDown();
    }
    void draw() {
        rec.calls.clear();
        drawScrSet(*w);
    }
    RectF rectOf(const std::wstring& text) const {
        for (const DrawCall& c : rec.calls)
            if (c.kind == DrawCall::Text && c.text == text) return c.rect;
        ADD_FAILURE() << "not drawn";
        return {};
    }
    void pressAt(float x, float y) {
        send(w, wm::lButtonDown, 1, at(static_cast<int>(x), static_cast<int>(y)));
        send(w, wm::lButtonUp, 0, at(static_cast<int>(x), static_cast<int>(y)));
        draw();
    }
    void press(const std::wstring& text) {
        const RectF r = rectOf(text);
        pressAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // The field of a row starts 160 px right of its label.
    void pressField(const std::wstring& label) {
        const RectF r = rectOf(label);
        pressAt(r.left + 180, (r.top + r.bottom) / 2);
    }
    ScrTemplate& tpl() { return scrTemplates.front(); }
};

}  // namespace

TEST_F(ScreenerInput, RegionsItDrawsReactToItsPresses) {
    press(L"☐ Звук");
    EXPECT_TRUE(tpl().sound);
    press(L"15 мин  ▾");
    EXPECT_EQ(scrSetDropdown, 1);
    press(L"1 час");
    EXPECT_EQ(tpl().windowMin, 60);
    EXPECT_EQ(scrSetDropdown, 0);
    EXPECT_GE(saves, 2);
}

TEST_F(ScreenerInput, FieldTakesItsCharactersEnterCommitsEscDropsThenCloses) {
    pressField(L"Порог, %");
    ASSERT_EQ(scrSetField, 1);
    EXPECT_TRUE(fieldLive());
    send(w, wm::keyDown, vk::back);   // the "2" it showed
    type(w, L"1a,5x");
    EXPECT_EQ(scrSetEditText, L"1,5");
    send(w, wm::keyDown, vk::enter);
    EXPECT_EQ(tpl().thresholdPct, 1.5);
    EXPECT_EQ(scrSetField, -1);
    EXPECT_FALSE(fieldLive());

    draw();
    pressField(L"Имя шаблона");
    ASSERT_EQ(scrSetField, 0);
    type(w, std::wstring(45, L'n'));
    EXPECT_EQ(scrSetEditText.size(), static_cast<std::size_t>(scrFieldLimit));
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(scrSetField, -1);
    EXPECT_TRUE(scrSetEditText.empty());
    EXPECT_EQ(tpl().name, "Шаблон 1");
    EXPECT_FALSE(fieldLive());
    EXPECT_TRUE(isOpenWindow(w));
    void* h = w->hwnd;
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(s.os.destroyed, (std::vector<void*>{h}));
}

TEST_F(ScreenerInput, APressOutsideEveryRegionCommitsTheField) {
    pressField(L"Сигнал живёт, с");
    ASSERT_EQ(scrSetField, 4);
    send(w, wm::keyDown, 'A');   // not an editing key: nothing happens
    type(w, L"5000");
    pressAt(880, 680);
    EXPECT_EQ(scrSetField, -1);
    EXPECT_EQ(tpl().lifetimeSec, 3600);
}
