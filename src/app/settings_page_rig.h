// For the tests of the settings pages: a settings-kind window drawn by the
// settings frame on the recording canvas, the texts it drew, and presses
// through the window's click handler at what was drawn; the guard of the
// appearance pages' hooks. A test fixture
// derives from it beside ::testing::Test and sets the window's page and size.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "app/settings_conns.h"
#include "app/settings_frame.h"
#include "app/shell_hooks.h"
#include "app/windows.h"
#include "settings/settings_hooks.h"
#include "settings/settings_values.h"
#include "ui/color_edit.h"
#include "ui/display_settings.h"
#include "ui/recording_canvas.h"
#include "ui/theme_palette.h"
#include "ui/theme_slots.h"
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
    // The title's card plate (its fill from the card's top); empty when none.
    RectF card(const std::wstring& title) const {
        const DrawCall* t = drawn(title);
        if (!t) return {};
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::FillRound && c.radius == 8 && c.rect.top == t->rect.top - 4 &&
                c.rect.left == t->rect.left - 12)
                return c.rect;
        return {};
    }
    // The plate drawn under the n-th such text (an option, a chip, a button)
    // has the accent colour: the choice is selected.
    bool selected(const std::wstring& text, int n = 0) const {
        const DrawCall* t = drawn(text, n);
        if (!t) return false;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::FillRound && c.rect == t->rect) return c.colour == colorF(th::accent.rgb, 1);
        return false;
    }
    // The value a stepper row shows beside its label (the n-th of that label).
    std::wstring stepperValue(const std::wstring& label, int n = 0) const {
        const DrawCall* l = drawn(label, n);
        if (!l) return L"(no row)";
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.rect.top == l->rect.top && c.rect.left == l->rect.right + 36) return c.text;
        return L"(no value)";
    }
    // A press on the stepper's "+" or "−", then a paint.
    void step(const std::wstring& label, bool plus, int n = 0) {
        const DrawCall* l = drawn(label, n);
        ASSERT_NE(l, nullptr) << "no row";
        const float right = l->rect.right + 140;
        pressAt(plus ? right - 25 : right - 117, l->rect.top + 14);
    }
    // Whether the check box left of a label is ticked (its "✓" drawn).
    bool ticked(const std::wstring& label) const {
        const DrawCall* l = drawn(label);
        if (!l) return false;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == L"✓" && c.rect.left == l->rect.left - 24 &&
                c.rect.top < l->rect.bottom && c.rect.bottom > l->rect.top)
                return true;
        return false;
    }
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

// For the appearance pages: start-up's interface hooks installed (the palette
// as the theme files' host, the redraws, the ladders' row heights) on default
// settings; the palette, the colour editor and the hooks are put back when it
// goes. Made after the settings state guard, so it goes first.
struct InterfaceHooksGuard {
    DisplayHooks savedDisplay = displayHooks;
    SettingsHooks savedSettings = settingsHooks;
    InterfaceHooksGuard() {
        registerThemeSlots();
        installUiHooks();
        settings::values = {};
        applyTheme();
    }
    ~InterfaceHooksGuard() {
        colorEdit = ColorEdit{};
        for (ThemeSlot& s : themeSlots()) s.hasOwn = false;
        settings::values = {};
        applyTheme();
        displayHooks = savedDisplay;
        settingsHooks = savedSettings;
    }
    InterfaceHooksGuard(const InterfaceHooksGuard&) = delete;
    InterfaceHooksGuard& operator=(const InterfaceHooksGuard&) = delete;
};
