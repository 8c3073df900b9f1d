/*
 * Splits a ladder panel's rectangle into body, columns, bands and buttons. The form without a tick
 * reads it from the market and passes it on to the layout, which settles the vertical bands, then
 * the price column, then the columns that share what is left, then the buttons. The price column's
 * width follows the length of the centre price and is remembered in the Panel, so a layout call
 * can also change the panel.
 */
#include "ladder/ladder_geom.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/format.h"
#include "core/market.h"
#include "core/step_timer.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/font_width.h"
#include "ui/measure_text.h"
#include "ui/text_formats.h"

TextMeasureFn ladderMeasureHook = nullptr;
std::uint64_t (*ladderTickHook)() = nullptr;

namespace {

constexpr float defaultRowHeight = 11;
constexpr std::int32_t defaultPriceDigits = 7;

float measure(TextFormat* f, const std::wstring& text) {
    if (ladderMeasureHook) return ladderMeasureHook(f, text);
    return measureText(text, f);
}

std::uint64_t tickNow() { return ladderTickHook ? ladderTickHook() : diagTickMs(); }

// A row height the fonts can be made for: NaN, 0 and below read as the default.
float usableRowHeight(float h) { return h > 0 && std::isfinite(h) ? h : defaultRowHeight; }

// A negative, NaN or infinite fraction counts as 0, so it cannot spoil the widths of the other
// columns.
float share(float f) { return f > 0 && std::isfinite(f) ? f : 0; }

float slideShare(float v) { return v > 0 ? std::min(v, 1.0f) : 0; }

// Brings the stored price width to the one the centre price needs: wider at
// once, narrower only after the shrink timer ran out.
void settlePriceDigits(Panel& p, std::int32_t needed) {
    // Widening also stops a running shrink timer, so a later shrink has to wait the full time
    // again.
    if (p.priceDigits < needed || p.priceDigits <= 0) {
        p.priceDigits = needed;
        p.priceDigitsAt = 0;
    } else if (p.priceDigits > needed) {
        const std::int64_t now = static_cast<std::int64_t>(tickNow());
        // 0 means that no timer runs. The start is kept while the need stays below the stored
        // width, even if it changes; the width finally taken is the need at that later call.
        // Started at 1000, the timer lets go at 3001, not at 3000.
        if (p.priceDigitsAt == 0) p.priceDigitsAt = now;
        else if (now - p.priceDigitsAt > priceDigitsShrinkMs) {
            p.priceDigits = needed;
            p.priceDigitsAt = 0;
        }
    } else {
        p.priceDigitsAt = 0;
    }
}

// Formats the centre price with the decimals of one row step and lets settlePriceDigits decide how
// much of a change to take over. Without a tick, a market or a finite centre it returns the stored
// width, or 7 without storing it.
std::int32_t priceChars(Panel& p, double tick) {
    if (tick != tickUnknown && p.market && std::isfinite(p.centre)) {
        const int decimals = rowDecimals(static_cast<double>(p.compression) * tick);
        const auto chars = static_cast<std::int32_t>(numText(p.centre, decimals).size());
        const std::int32_t needed = std::max<std::int32_t>(4, chars);
        settlePriceDigits(p, needed);
        return p.priceDigits;
    }
    return p.priceDigits < 1 ? defaultPriceDigits : p.priceDigits;
}

// Takes the measured width of that many zeros plus 3, and adds 40% of whatever the font-based
// estimate has beyond that: 49 measured and 72 estimated give 49 + 3 + 0.4 x 20 = 60. Without a
// positive measurement the estimate is used alone.
float priceColumnWidth(std::int32_t chars, float rowHeight, float panelWidth) {
    const float m = measure(ladderFont(rowHeight), std::wstring(static_cast<std::size_t>(chars), L'0'));
    const float estimate = static_cast<float>(chars) * rowFontSize(rowHeight) * fontWidthFactor() + 10;
    float w = m > 0 ? m + 3 + 0.4f * std::max(0.0f, estimate - 3 - m) : estimate;
    w = std::min(w, panelWidth / 2);
    return std::max(w, 0.0f);
}

}  // namespace

int rowDecimals(double step) {
    if (!(step > 0) || step >= 1) return 0;
    double scale = 1;
    for (int i = 0; i <= 11; ++i, scale *= 10) {
        const double s = step * scale;
        // The tolerance is relative because decimal steps are not exact in binary: 0.1 x 3 is
        // slightly above 0.3 but must still count as one decimal. 0.25 fails as 0.25 and 2.5 and
        // passes as 25, so it gives 2.
        if (s >= 0.5 && std::fabs(s - std::round(s)) <= s * 1e-6) return i;
    }
    return 12;
}

void ladderGeometry(LadderGeom& out, float left, float top, float right, float bottom, Panel& panel) {
    double tick = tickUnknown;
    if (panel.market) {
        // The lock covers only the copy of the tick; texts are measured after its release.
        std::lock_guard<std::mutex> lock(panel.market->mu);
        tick = panel.market->info.tick;
    }
    ladderGeometry(out, left, top, right, bottom, panel, tick);
}

void ladderGeometry(LadderGeom& g, float left, float top, float right, float bottom, Panel& p, double tick) {
    g = LadderGeom{};
    const float rowHeight = usableRowHeight(p.rowHeight);

    // Vertical: header, body, clock band, position bar.
    float posBarHeight = 0;
    if (!p.market) {
        p.posBar = 0;
    } else {
        const float full = std::max(22.0f, std::round(1.55f * settings::values.plqfs[0]));
        posBarHeight = full * slideShare(p.posBar);
    }
    const float clockHeight = clockBandFullHeight * slideShare(p.clockBand);
    const float bodyTop = top + ladderHeaderHeight;
    const float bodyBottom = bottom - posBarHeight - clockHeight;
    g.body = {left, bodyTop, right, bodyBottom};
    g.clockBand = {left, bodyBottom, right, bodyBottom + clockHeight};
    g.posBar = {left, g.clockBand.bottom, right, g.clockBand.bottom + posBarHeight};

    // Horizontal: the price column at the right, the three others share the rest.
    const float priceWidth = priceColumnWidth(priceChars(p, tick), rowHeight, right - left);
    const float priceLeft = right - priceWidth;
    const float rest = std::max(0.0f, priceLeft - left);
    float fc = share(p.columnFractions[0]), ft = share(p.columnFractions[1]);
    const float fb = share(p.columnFractions[2]);
    if (p.mergedColumns) {
        // Done before the widths are worked out, so the cluster gains the tape's share in both
        // modes and the book keeps its width.
        fc += ft;
        ft = 0;
    }
    float clusterWidth = 0, tapeWidth = 0;
    if (p.autoColumns) {
        const float book = std::min(rest / 2, 4.4f * rowFontSize(rowHeight) * fontWidthFactor() + 8);
        // The floor avoids 0 / 0 when both fractions are 0; the two columns are then empty and the
        // book runs from the left edge to the price column.
        const float sum = std::max(1e-6f, fc + ft);
        clusterWidth = (rest - book) * fc / sum;
        tapeWidth = (rest - book) * ft / sum;
    } else {
        const float sum = std::max(1e-6f, fc + ft + fb);
        clusterWidth = rest * fc / sum;
        tapeWidth = rest * ft / sum;
    }
    const float upperBottom = bodyBottom - ladderInfoStripHeight;
    const float tapeLeft = left + clusterWidth, bookLeft = tapeLeft + tapeWidth;
    g.clusterCol = {left, bodyTop, tapeLeft, upperBottom};
    g.tapeCol = {tapeLeft, bodyTop, bookLeft, upperBottom};
    g.bookCol = {bookLeft, bodyTop, priceLeft, bodyBottom};
    g.priceCol = {priceLeft, bodyTop, right, bodyBottom};
    g.clusterArea = g.clusterCol;
    g.tapeArea = g.tapeCol;
    g.bookArea = g.bookCol;
    g.priceArea = g.priceCol;
    g.infoStrip = {left, upperBottom, bookLeft, bodyBottom};

    // Buttons.
    const RectF& host = p.mergedColumns ? g.clusterCol : g.tapeCol;
    const float start = p.mergedColumns ? std::max(host.right - 48, host.left) : host.left;
    const float available = host.right - start - 4;
    const float width = available > 0 ? std::min(44.0f, available) : 0;
    // Two halves and a 2-px gap fill the width: 21 + 2 + 21 = 44, or 12 + 2 + 12 when 26 px are
    // available.
    const float half = width == 44 ? 21 : std::max(0.0f, (available - 2) / 2);
    g.buttonCol = {start, host.top, host.right, host.bottom};
    const float x = start + 2, q = g.tapeCol.top + 4;
    constexpr float buttonHeight = 18;
    const auto full = [&](float y) { return RectF{x, y, x + width, y + buttonHeight}; };
    const auto leftHalf = [&](float y) { return RectF{x, y, x + half, y + buttonHeight}; };
    const auto rightHalf = [&](float y) { return RectF{x + width - half, y, x + width, y + buttonHeight}; };
    g.chartBtn = leftHalf(q);
    g.clockBtn = rightHalf(q);
    g.resetBtn = leftHalf(q + 21);
    g.syncBtn = rightHalf(q + 21);
    g.compressionBtn = full(q + 42);
    g.algoBtn = full(q + 62);
    g.settingsBtn = leftHalf(q + 83);
    g.recordBtn = rightHalf(q + 83);
    // The lowest button ends 18 px above the body's bottom, 4 px clear of the info strip. For a
    // body bottom of 700 the volume tops run from 664 up to 580, and the two buttons above them
    // start at 559 and 538.
    const float lowest = bodyBottom - 18 - buttonHeight;
    for (int i = 0; i < 5; ++i) g.volumeBtn[i] = full(lowest - static_cast<float>(4 - i) * 21);
    g.avgModeBtn = full(g.volumeBtn[0].top - 3 - buttonHeight);
    g.leverageBtn = full(g.avgModeBtn.top - 3 - buttonHeight);
}

float labelWidth(const LadderGeom& g, const std::wstring& text) {
    TextFormat* f = uiFont(settings::values.plqfs[1], true);
    const float w = std::max(measure(f, text), measure(f, L"000")) + 6;
    return std::min(w, g.tapeCol.right - g.tapeCol.left - 2);
}
