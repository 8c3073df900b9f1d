// The shared set-up of the ladder painter tests: the fixed text formats,
// default settings, texts measured 7 px a character and a recording canvas in
// the window; tear-down puts the settings, the measure and the fonts back.
// Each test's own hooks, accounts and theme slots stay in its own fixture:
// its SetUp calls PaintRig::SetUp, its TearDown undoes its own set-up and
// then calls PaintRig::TearDown.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/market.h"
#include "ladder/ladder_geom.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

constexpr float pxPerChar = 7;
inline float sevenPerChar(const TextFormat*, const std::wstring& s) { return pxPerChar * static_cast<float>(s.size()); }

// The recorded calls of one kind, in drawing order.
inline std::vector<const DrawCall*> callsOf(const RecordingCanvas& rec, DrawCall::Kind kind) {
    std::vector<const DrawCall*> out;
    for (const DrawCall& c : rec.calls)
        if (c.kind == kind) out.push_back(&c);
    return out;
}

// Those of them in a theme colour at exactly that opacity.
inline std::vector<const DrawCall*> colouredOf(const RecordingCanvas& rec, DrawCall::Kind kind, ThemeColor c,
                                               float opacity) {
    std::vector<const DrawCall*> out;
    for (const DrawCall* d : callsOf(rec, kind))
        if (d->colour == colorF(c.rgb, opacity)) out.push_back(d);
    return out;
}

// Those of them in a theme colour at any opacity.
inline std::vector<const DrawCall*> tintedOf(const RecordingCanvas& rec, DrawCall::Kind kind, ThemeColor c) {
    std::vector<const DrawCall*> out;
    for (const DrawCall* d : callsOf(rec, kind))
        if (d->colour == colorF(c.rgb, d->colour.a)) out.push_back(d);
    return out;
}

// The first text call of exactly that text, null when none.
inline const DrawCall* textCallOf(const RecordingCanvas& rec, const std::wstring& text) {
    for (const DrawCall& d : rec.calls)
        if (d.kind == DrawCall::Text && d.text == text) return &d;
    return nullptr;
}

// Binds the panel to a fresh BTCUSDT market of tick 0.01 without a book.
inline void bindBtcUsdt(Panel& panel) {
    panel.market = std::make_shared<Market>();
    SymbolInfo& s = panel.market->info;
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.01;
}

class PaintRig : public ::testing::Test {
protected:
    RecordingCanvas rec;
    Win win;

    void SetUp() override {
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        settings::values = settings::Values{};
        ladderMeasureHook = sevenPerChar;
        win.cv = &rec;
    }
    void TearDown() override {
        win.cv = nullptr;
        ladderMeasureHook = nullptr;
        settings::values = settings::Values{};
        fontsRebuild();
    }

    std::vector<const DrawCall*> calls(DrawCall::Kind kind) const { return callsOf(rec, kind); }
    std::vector<const DrawCall*> coloured(DrawCall::Kind kind, ThemeColor c, float opacity) const {
        return colouredOf(rec, kind, c, opacity);
    }
    std::vector<const DrawCall*> tinted(DrawCall::Kind kind, ThemeColor c) const { return tintedOf(rec, kind, c); }
    const DrawCall* textCall(const std::wstring& text) const { return textCallOf(rec, text); }
    bool drew(const std::wstring& text) const { return textCall(text) != nullptr; }
};
