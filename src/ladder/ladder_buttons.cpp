/*
 * Paints the small controls that lie over a ladder and works out which button's hint is due. Each
 * draw function is called once per paint with the geometry and the panel. State that must outlive
 * a paint sits in the panel, in the replay view or in the single hint state shared by all ladders.
 * Drawing therefore also changes things: it eases the clock band, ends a finished countdown, times
 * the pointer's rest and stores the player bar's rectangles in the view. Texts, time, pointer and
 * replay state come through hooks, most with a fallback when unset.
 */
#include "ladder/ladder_buttons.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/dates.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/step_timer.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_hash.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "settings/zone_clock.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

std::set<std::string> recordedKeys;
const double retroSpeeds[retroSpeedCount] = {0.25, 0.5, 1, 2, 4, 8, 16};

namespace {

// The text keeps this height at the bottom of the band, so a band still sliding in shows just the
// lower part of it through the clip.
constexpr float clockTextHeight = 26;
constexpr float minButtonColumn = 14;
constexpr float minReplayBody = 60;
constexpr float barHeight = 42;
constexpr std::int64_t pauseGapMs = 5000;

// The result may be non-finite or negative; the tip code turns such a width into 0 before adding
// its padding.
float measure(TextFormat* f, const std::wstring& text) {
    if (ladderMeasureHook) return ladderMeasureHook(f, text);
    return measureText(text, f);
}

std::int64_t tickNow() {
    const LadderHashHooks& h = ladderHashHooks();
    return static_cast<std::int64_t>(h.tickMs ? h.tickMs() : diagTickMs());
}

// The pointer when w is the window under it.
bool pointerIn(const Win& w, LadderPointer& at) {
    const LadderHashHooks& h = ladderHashHooks();
    return h.pointer && h.pointer(w, at);
}

// Left and top count, right and bottom don't, so two touching rectangles never both hold the
// pointer. A NaN edge makes the test false.
bool inside(const RectF& r, const LadderPointer& at) {
    return at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom;
}

float width(const RectF& r) { return r.right - r.left; }

// Whether the panel's market trades futures (copied under its lock).
bool futuresMarket(const Panel& p, SymbolInfo& info) {
    if (!p.market) return false;
    {
        // The lock covers just the copy; the checks below and the caller work on the copied info
        // without holding it.
        std::lock_guard<std::mutex> lock(p.market->mu);
        info = p.market->info;
    }
    // The range check must come first, because info.market indexes marketTable.
    return info.market >= 0 && info.market < marketCount && !marketTable[info.market].spot;
}

std::wstring leverageText(const Panel& p, const SymbolInfo& info) {
    const LadderButtonHooks& h = ladderButtonHooks();
    const int lev = h.leverage ? h.leverage(p) : servingAccount(info).leverage(info);
    // Leverage below 1 means there is no usable value: 0 and -3 both read "—x", while 20 reads
    // "20x".
    return lev < 1 ? L"—x" : std::to_wstring(lev) + L"x";
}

const wchar_t* avgModeText(std::int32_t mode) {
    static const wchar_t* const texts[] = {L"Fix", L"Dyn", L"F", L"L"};
    // A mode outside 0..3 reads "Fix"; 9 does, for example.
    return mode >= 0 && mode < 4 ? texts[mode] : texts[0];
}

void drawHint(Win& w, const LadderGeom& g, const RectF& button, int index) {
    const std::wstring text = toWide(ladderButtonHint(index, settings::values.lang == 1));
    const float textWidth = measure(smallText, text);
    const float tipWidth = (std::isfinite(textWidth) ? std::max(textWidth, 0.0f) : 0) + 16;
    // The tip stands 6 px right of the button and is pushed left if it would cross the body's
    // right edge. The outer max is applied last, so in a body too narrow for the tip the left edge
    // wins and the tip overhangs on the right.
    const float left = std::max(g.body.left + 2, std::min(g.body.right - tipWidth - 2, button.right + 6));
    const RectF tip{left, button.top - 2, left + tipWidth, button.top + 22};
    w.fillRound(tip, 4, th::tip_bg, 0.95f);
    w.strokeRound(tip, 4, th::tip_edge, 1, nullptr);
    drawText(w, text, {tip.left + 8, tip.top, tip.right - 4, tip.bottom}, th::tip_text, smallText, alignLeading);
}

std::wstring speedText(std::int32_t index) {
    char buf[16];
    // The clamp keeps a bad index inside the table: 99 becomes 6 and reads "x16". %g drops
    // trailing zeros, giving "x0.25" and "x1".
    std::snprintf(buf, sizeof buf, "x%g", retroSpeeds[std::clamp(index, 0, retroSpeedCount - 1)]);
    return toWide(buf);
}

}  // namespace

LadderButtonHooks& ladderButtonHooks() {
    static LadderButtonHooks hooks;
    return hooks;
}

LadderHintState& ladderHintState() {
    static LadderHintState state;
    return state;
}

LadderButtons hintButtons(const LadderGeom& g) {
    // The order is tied to the text tables of ladderButtonHint, since one index picks both the
    // rectangle and the text. Change them together.
    return {{g.chartBtn, g.clockBtn, g.resetBtn, g.syncBtn, g.compressionBtn, g.algoBtn, g.settingsBtn, g.recordBtn}};
}

int ladderButtonAt(bool hovered, float hoverX, float hoverY, const LadderButtons& buttons, const RectF& area,
                   const Panel& panel, std::int64_t nowMs) {
    LadderHintState& st = ladderHintState();
    int under = -1;
    if (hovered)
        for (int i = 0; i < ladderButtonCount; ++i) {
            const RectF& r = buttons.r[i];
            // An unplaced button has no width and is skipped, as is one with NaN left or right
            // edges. A button reaching above or below the area is skipped as a whole, even where
            // the pointer is on its visible part.
            if (!(r.right > r.left) || r.top < area.top || r.bottom > area.bottom) continue;
            if (hoverX >= r.left && hoverX < r.right && hoverY >= r.top && hoverY < r.bottom) under = i;
        }
    if (under < 0) {
        // Only the ladder that owns the wait may clear it. The others are painted too, without the
        // pointer on them, and would otherwise reset the owner's wait at each of their paints.
        if (st.panel == panel.id) {
            st.panel = 0;
            st.button = -1;
        }
        return -1;
    }
    // Arriving on another button or another ladder starts the wait afresh, so a hint is never
    // returned on the first paint after a move.
    if (st.panel != panel.id || st.button != under) {
        st.panel = panel.id;
        st.button = under;
        st.sinceMs = nowMs;
        return -1;
    }
    // Whole milliseconds make this "at least 500": with sinceMs 1000, a paint at 1499 gives -1 and
    // one at 1500 gives the button.
    return nowMs - st.sinceMs > 499 ? under : -1;
}

const char* ladderButtonHint(int button, bool english) {
    static const char* const ru[ladderButtonCount] = {"График",  "Часы под стаканом", "Сброс",     "Синхронизация",
                                                      "Масштаб", "Алгоритмы",         "Настройки", "Запись стакана"};
    static const char* const en[ladderButtonCount] = {"Chart", "Clock under the ladder", "Reset",    "Sync",
                                                      "Scale", "Algorithms",             "Settings", "Record the ladder"};
    // An unknown index gives an empty text, not null, so the result can be converted without a
    // check.
    if (button < 0 || button >= ladderButtonCount) return "";
    return english ? en[button] : ru[button];
}

void drawClockBand(Win& w, const LadderGeom& g, Panel& p) {
    std::wstring countdown;
    if (p.showCountdown) {
        const LadderButtonHooks& h = ladderButtonHooks();
        if (h.countdownText) countdown = h.countdownText(p);
        // This runs before the target is chosen, so the band starts closing in the same paint in
        // which the text ran out, unless the clock is also on.
        if (countdown.empty()) p.showCountdown = false;
    }
    const float target = p.showClock || !countdown.empty() ? 1.0f : 0.0f;
    // A non-finite band would stay so through the easing below; starting it at the target repairs
    // it at once.
    float band = std::isfinite(p.clockBand) ? p.clockBand : target;
    // Each paint covers 30% of the remaining way: 0, 0.3, 0.51, 0.657. The snap below ends it,
    // since the steps alone would only creep towards the target; from 0 to 1 it takes 11 paints.
    band += (target - band) * 0.3f;
    if (std::fabs(target - band) < 0.02f) band = target;
    p.clockBand = band;

    const RectF& r = g.clockBand;
    // The comparisons are negated so that a NaN height also leaves here. The new band is stored by
    // then, so the easing goes on even while nothing is drawn.
    if (!(band > 0) || !(r.bottom - r.top > 2)) return;
    const bool isCountdown = !countdown.empty();
    w.fill(r, isCountdown ? th::lad : th::clock_bg, 1);
    if (w.cv) w.cv->pushClip(r);
    drawText(w, isCountdown ? countdown : nowText(), {r.left, r.bottom - clockTextHeight, r.right, r.bottom},
             isCountdown ? th::clock_cd : th::clock_text, bigBold, alignCentre);
    if (w.cv) w.cv->popClip();
}

void drawLadderButton(Win& w, const LadderGeom& g, const RectF& r, const std::wstring& text, bool on,
                      ThemeColor background) {
    // Written as negations so that NaN edges leave the button out as well.
    if (!(r.right > r.left) || !(r.top >= g.tapeArea.top) || !(r.bottom <= g.tapeArea.bottom)) return;
    // The percentage applies to the background alone: 40 gives a fill of 0.4 under a text that
    // keeps its full colour.
    const float opacity = static_cast<float>(std::clamp(settings::values.btna, 0, 100)) / 100.0f;
    w.fillRound(r, 3, on ? th::lb_on : background, opacity);
    drawText(w, text, r, on ? th::lb_on_text : th::lb_text, smallText, alignCentre);
}

void drawLadderButtons(Win& w, const LadderGeom& g, Panel& p) {
    if (!(width(g.buttonCol) >= minButtonColumn)) return;
    drawLadderButton(w, g, g.chartBtn, L"📈", false, th::lb_bg);
    drawLadderButton(w, g, g.clockBtn, L"🕒", p.showClock || p.showCountdown, th::lb_bg);
    drawLadderButton(w, g, g.resetBtn, L"⊘", false, th::lb_bg);
    drawLadderButton(w, g, g.syncBtn, L"⟳", false, th::lb_bg);
    drawLadderButton(w, g, g.compressionBtn, L"x" + std::to_wstring(p.compression), false, th::lb_bg);
    drawLadderButton(w, g, g.settingsBtn, L"⚙", false, th::lb_bg);
    // Recording changes the background but not the "on" state, so the text keeps its normal
    // colour.
    drawLadderButton(w, g, g.recordBtn, L"⏺", false, recordedKeys.count(p.key) ? th::lb_rec : th::lb_bg);
    SymbolInfo info;
    if (futuresMarket(p, info)) drawLadderButton(w, g, g.leverageBtn, leverageText(p, info), false, th::lb_lev);
    drawLadderButton(w, g, g.avgModeBtn, avgModeText(p.avgMode), false, th::lb_dyn);
    for (int i = 0; i < 5; ++i)
        drawLadderButton(w, g, g.volumeBtn[i], shortNum(p.volumes[i]), i == p.volumeIndex, th::lb_bg);

    LadderPointer at;
    const bool hovered = pointerIn(w, at);
    // The hint comes after all the buttons because it overlaps them and must lie on top.
    const LadderButtons buttons = hintButtons(g);
    const int index = ladderButtonAt(hovered, at.x, at.y, buttons, g.body, p, tickNow());
    if (index >= 0) drawHint(w, g, buttons.r[index], index);
}

void drawReplayBar(Win& w, const LadderGeom& g, Panel& p) {
    const LadderButtonHooks& h = ladderButtonHooks();
    RetroView* view = h.replayView ? h.replayView(p) : nullptr;
    if (!view || (h.offscreen && h.offscreen())) return;
    const float L = g.body.left, T = g.body.top, R = g.body.right, B = g.body.bottom;
    if (!(R - L >= minReplayBody)) return;
    RetroView& v = *view;
    LadderPointer at;
    const bool hovered = pointerIn(w, at);

    v.bar = {L, T, R, T + barHeight};
    w.fill({L, T, R, T + 2}, th::rp_frame, 1);
    w.fill({L, B - 2, R, B}, th::rp_frame, 1);
    w.fill({L, T, L + 2, B}, th::rp_frame, 1);
    w.fill({R - 2, T, R, B}, th::rp_frame, 1);
    w.fill({L + 2, T + 2, R - 2, T + barHeight}, th::rp_bar, 0.92f);

    float x = L + 3;
    const float y = T + 2;
    // The rectangle is stored before the hover test, which reads it, so the highlight matches this
    // paint's layout. "On" takes precedence over the highlight. With L = 10 the four buttons start
    // at 13, 42, 71 and 100.
    const auto button = [&](RectF& stored, float buttonWidth, const std::wstring& text, bool on) {
        stored = {x, y, x + buttonWidth, y + 20};
        const ThemeColor fill = on ? th::rp_btn_on : hovered && inside(stored, at) ? th::rp_btn_hot : th::rp_btn;
        w.fillRound(stored, 3, fill, 1);
        drawText(w, text, stored, th::rp_text, smallText, alignCentre);
        x += buttonWidth + 3;
    };
    button(v.rewindBtn, 26, L"⏪", false);
    button(v.playBtn, 26, v.playing ? L"⏸" : L"▶", v.playing);
    button(v.forwardBtn, 26, L"⏩", false);
    button(v.speedBtn, 34, speedText(v.speedIndex), false);

    v.timeBox = {x + 2, y, R - 4, y + 20};
    if (hovered && inside(v.timeBox, at)) w.fillRound(v.timeBox, 3, th::rp_btn_hot, 0.6f);
    drawText(w, stampText(v.nowMs, R - v.timeBox.left > 120), {v.timeBox.left + 4, y, v.timeBox.right, y + 20},
             th::rp_text, uiBold, alignLeading);

    RectF& tl = v.timeline;
    tl = {L + 6, T + 27, R - 6, T + 37};
    w.fillRound(tl, 3, th::rp_track, 1);
    const float tw = width(tl);
    // At least 1, so that an empty recording doesn't divide by zero in xOf.
    const double span = static_cast<double>(std::max<std::int64_t>(v.endMs - v.startMs, 1));
    const auto xOf = [&](std::int64_t t) {
        // The difference is taken in whole milliseconds and scaled as a double, because a float
        // can't hold such large times exactly. Half an hour into an hour on a 388 px track gives
        // 194 px. Times outside the recording are not clamped.
        return tl.left + static_cast<float>(static_cast<double>(t - v.startMs) / span * tw);
    };
    for (std::size_t i = 1; i < v.spans.size(); ++i) {
        const RetroView::Span& before = v.spans[i - 1];
        const RetroView::Span& next = v.spans[i];
        // Relies on the blocks being in time order. A gap of exactly 5000 ms isn't marked, one of
        // 6000 ms is.
        if (next.fromMs - before.toMs > pauseGapMs)
            w.fill({xOf(before.toMs), tl.top, xOf(next.fromMs), tl.bottom}, th::rp_pause, 0.9f);
    }
    for (const RetroView::Span& d : v.stretches) {
        const float x1 = xOf(d.fromMs);
        // At least 2 px wide, so a position opened and closed at the same moment can still be
        // seen.
        w.fill({x1, tl.top + 1, std::max(xOf(d.toMs), x1 + 2), tl.bottom - 1}, th::rp_deal, 1);
    }
    const float xc = xOf(v.nowMs);
    w.fill({xc - 1, tl.top - 3, xc + 1, tl.bottom + 3}, th::rp_cursor, 1);

    if (!hovered || !inside(tl, at)) return;
    const double offset = at.x - tl.left;
    // The reverse of xOf: 97 px into a 388 px track of one hour is 900000 ms after the start.
    const double t = static_cast<double>(v.startMs) +
                     (tw > 1 ? offset / tw * static_cast<double>(v.endMs - v.startMs) : offset);
    const std::wstring text = stampText(static_cast<std::int64_t>(t), false);
    const float textWidth = measure(smallText, text);
    const float tipWidth = (std::isfinite(textWidth) ? std::max(textWidth, 0.0f) : 0) + 10;
    // Centred on the pointer, then held 2 px inside the body. The left limit is applied last and
    // wins if both can't be met.
    const float left = std::max(L + 2, std::min(at.x - tipWidth / 2, R - tipWidth - 2));
    const RectF tip{left, T + 44, left + tipWidth, T + 62};
    w.fillRound(tip, 3, th::rp_tip_bg, 0.95f);
    drawText(w, text, {tip.left + 5, tip.top, tip.right, tip.bottom}, th::rp_tip_text, smallText, alignLeading);
}
