// For the tests of the settings pages: a settings-kind window drawn by the
// settings frame on the recording canvas, the texts it drew, and presses
// through the window's click handler at what was drawn. A test fixture
// derives from it beside ::testing::Test and sets the window's page and size.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "app/settings_conns.h"
#include "app/settings_frame.h"
#include "app/windows.h"
#include "ui/recording_canvas.h"
#include "ui/widgets.h"
#include "ui/win.h"

struct SettingsPageRig {
    Win w;
    RecordingCanvas canvas;

    SettingsPageRig() {
        w.kind = WinKind::settingsWin;
        w.cv = &canvas;
    }
    ~SettingsPageRig() {
        w.cv = nullptr;
        widgetClicks.clear();
        fieldClicks.clear();
        navClicks.clear();
    }
    void paint() {
        canvas.calls.clear();
        drawExchanges(w);
    }
    // The n-th text drawn with these words (0 the first).
    const DrawCall* drawn(const std::wstring& text, int n = 0) const {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == text && n-- == 0) return &c;
        return nullptr;
    }
    bool shows(const std::wstring& text) const { return drawn(text) != nullptr; }
    void pressAt(float x, float y) {
        connsClick(w, x, y);
        paint();
    }
    // A press on the middle of a drawn text, then a paint.
    void press(const std::wstring& text, int n = 0) {
        const DrawCall* c = drawn(text, n);
        ASSERT_NE(c, nullptr) << "not drawn";
        pressAt((c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2);
    }
};
