#include "ui/panel_formulas.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <unordered_map>

#include "core/dates.h"
#include "core/step_timer.h"

std::function<double(const std::string& key)> spotEntryHook = [](const std::string&) { return 0.0; };

float ladderRowY(const LadderRowMap& g, double price) {
    const float rows = static_cast<float>(static_cast<double>(g.topRow) - price / g.rowStep);
    return rows * g.rowHeight + g.top + g.rowHeight / 2;
}

int toolPoints(int kind) {
    switch (kind) {
        case 7: return 3;
        case 4: case 5: case 6: case 9: case 10: case 15: case 16: return 1;
        default: return 2;
    }
}

void rayToEdge(const RectF& plot, float x1, float y1, float& x2, float& y2) {
    const float dx = x2 - x1, dy = y2 - y1;
    if (std::fabs(dx) < 0.001f && std::fabs(dy) < 0.001f) return;
    constexpr float none = std::numeric_limits<float>::infinity();
    float cx = none, cy = none;
    if (dx > 0) cx = (plot.right - x1) / dx;
    else if (dx < 0) cx = (plot.left - x1) / dx;
    if (dy > 0) cy = (plot.bottom - y1) / dy;
    else if (dy < 0) cy = (plot.top - y1) / dy;
    if (!(cx < 1e6f)) cx = none;
    if (!(cy < 1e6f)) cy = none;
    const float c = std::fmin(cx, cy);
    if (c == none) return;
    x2 = x1 + dx * c;
    y2 = y1 + dy * c;
}

double chartPointAt(const ChartPlot& g, std::span<const Candle> candles, Magnet magnet, float x, float y,
                    double& timeOut) {
    const double dur = static_cast<double>(g.durationMs);
    double time = g.lastTime - (g.rect.right - 3 - 0.5 * g.candleWidth - x) / g.candleWidth * dur;
    const double span = g.plotBottom - g.plotTop;
    double price = g.priceTop - (y - g.plotTop) / span * (g.priceTop - g.priceBottom);
    timeOut = time;
    if (magnet == Magnet::Off || candles.empty() || g.durationMs <= 0 || !std::isfinite(time / dur)) return price;
    const double nd = std::round(time / dur);
    if (std::fabs(nd) > 9e18 / dur) return price;
    const std::int64_t n = static_cast<std::int64_t>(nd), half = g.durationMs / 2;
    const std::int64_t centre = n * g.durationMs;
    for (const Candle& c : candles) {
        if (!(c.openMs > centre - half && c.openMs <= centre + half)) continue;
        timeOut = static_cast<double>(c.openMs);
        float best = 12;
        for (double v : {c.open, c.high, c.low, c.close}) {
            const float vy = static_cast<float>(g.plotTop + (g.priceTop - v) / (g.priceTop - g.priceBottom) * span);
            const float d = std::fabs(vy - y);
            if (d < best) {
                best = d;
                price = v;
            }
        }
        return price;
    }
    return price;
}

bool bookUsable(const BookTop& t) {
    const bool bid = !std::isnan(t.bid), ask = !std::isnan(t.ask);
    const double tick = t.tick > 0 ? t.tick : 0;
    if (!bid && !ask) return t.last > 0;
    if (!bid) return t.ask > 0;
    if (!ask) return t.bid + tick > 0 || t.last > 0;
    return t.bid > 0 || t.ask > 0;
}

namespace {
std::unordered_map<const void*, std::uint64_t>& staleTimers() {
    static auto* m = new std::unordered_map<const void*, std::uint64_t>;  // lives until exit
    return *m;
}
}  // namespace

bool bookStale(const void* panel, int connState, const BookTop& t) {
    auto& timers = staleTimers();
    if (connState != 1 || bookUsable(t)) {
        timers.erase(panel);
        return false;
    }
    const std::uint64_t now = diagTickMs();
    const auto [it, fresh] = timers.try_emplace(panel, now);
    return !fresh && now - it->second > bookStaleMs;
}

bool bookStaleNow(const void* panel, int connState) {
    if (connState != 1) return false;
    const auto& timers = staleTimers();
    const auto it = timers.find(panel);
    return it != timers.end() && diagTickMs() - it->second > bookStaleMs;
}

std::size_t bookStaleTimers() { return staleTimers().size(); }
void bookStaleForget(const void* panel) { staleTimers().erase(panel); }

std::vector<LadderLevel> ladderLevels(std::span<const LevelDrawing> drawings, DrawingsHidden hidden) {
    std::vector<LadderLevel> out;
    if (hidden == DrawingsHidden::Yes) return out;
    for (const LevelDrawing& d : drawings)
        if (d.kind == 4 || d.kind == 5) out.push_back({d.price, d.rgb});
    return out;
}

std::string hmText(std::int64_t ms, bool withSeconds) {
    std::tm t{};
    if (!localFields(ms / 1000, t)) return {};
    char buf[16];
    const std::size_t n = std::strftime(buf, sizeof buf, withSeconds ? "%H:%M:%S" : "%H:%M", &t);
    return std::string(buf, n);
}

std::wstring pctChange(double from, double to) {
    const double pct = from > 0 ? (to / from - 1) * 100 : 0;
    wchar_t buf[400];   // room for the widest double in %f
    std::swprintf(buf, 400, L"%+.2f%%", pct);
    return buf;
}
