/*
 * Builds the text of a panel's coin box from market data and paints it. coinHeaderLines copies
 * what needs the market's mutex into locals, reads the feed figures from atomics, and passes three
 * strings and a trading notice to wrapParts, which breaks them at the join. drawCoinHeader asks
 * for these lines anew on each call, measures them and fits the box into the leaf, so no text is
 * kept between paints.
 */
#include "ladder/coin_header.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "accounts/acc.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_hash.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

// The format strings below spell out this same sequence, blanks included, to get a place to wrap.
// The two delays are joined by a comma instead and so stay on one line.
constexpr std::wstring_view partJoin = L" · ";
constexpr std::int64_t delayFreshMs = 10000;
constexpr float boxGap = 2;
constexpr float boxRadius = 6;
constexpr float boxOpacity = 0.97f;

float measure(TextFormat* f, const std::wstring& text) {
    if (ladderMeasureHook) return ladderMeasureHook(f, text);
    return measureText(text, f);
}

std::int64_t wallNow() {
    const LadderHashHooks& k = ladderHashHooks();
    return k.wallMs ? k.wallMs() : nowMs();
}

// snprintf returns the length the whole text would need, so the count is capped at 159, the room
// left beside the closing zero.
std::wstring printed(const char* format, auto... args) {
    char b[160];
    const int n = std::snprintf(b, sizeof b, format, args...);
    if (n <= 0) return {};
    return toWide(std::string_view(b, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof b - 1)));
}

// A price, a step and the like in "%.*f"; a value that is not finite shows
// as a dash.
std::wstring fixedOrDash(double v, int decimals) {
    if (!std::isfinite(v)) return L"—";
    return printed("%.*f", decimals, v);
}

// Guards the index into marketTable; a market outside the table goes without name and leverage.
bool knownMarket(Exch m) { return m >= 0 && m < marketCount; }

std::wstring statusNotice(const std::string& tag) {
    if (tag == "CO") return L"Kraken: только снятие заявок, новые не встанут";
    if (tag == "PO") return L"Kraken: только мейкер — по рынку и через спред нельзя";
    if (tag == "LO") return L"Kraken: только лимитные заявки";
    if (tag == "RO") return L"Kraken: только уменьшение позиции";
    if (tag == "MT") return L"Kraken: рынок на обслуживании";
    return {};
}

}  // namespace

void wrapParts(std::vector<CoinHeaderLine>& lines, const std::wstring& text, TextFormat* format, ThemeColor colour,
               float limit) {
    if (text.empty()) return;
    std::wstring line;
    std::size_t from = 0;
    // Each round cuts one part and adds it to the pending line or starts a new one. With a limit
    // of 49 px at 7 px a character, "aa · bb" fits exactly and adding "cc" would need 84, so two
    // lines result.
    for (bool first = true;; first = false) {
        const std::size_t at = text.find(partJoin, from);
        std::wstring part = text.substr(from, at == std::wstring::npos ? std::wstring::npos : at - from);
        if (first) {
            line = std::move(part);
        } else {
            std::wstring joined = line;
            joined += partJoin;
            joined += part;
            if (measure(format, joined) <= limit) {
                line = std::move(joined);
            } else {
                lines.push_back({std::move(line), format, colour});
                line = std::move(part);
            }
        }
        if (at == std::wstring::npos) break;
        from = at + partJoin.size();
    }
    lines.push_back({std::move(line), format, colour});
}

std::vector<CoinHeaderLine> coinHeaderLines(Panel& panel, float leafWidth) {
    std::vector<CoinHeaderLine> lines;
    if (!panel.market) return lines;
    Market& m = *panel.market;
    SymbolInfo s;
    double price = NAN;
    {
        // The lock covers the copy of info and the look at tape and book; formatting and measuring
        // wait until it is released. The last trade comes first, then the middle of best bid and
        // ask; with neither, the price stays NaN and prints as a dash.
        std::lock_guard lock(m.mu);
        s = m.info;
        if (!m.tape.empty())
            price = m.tape.back().price;
        else if (!m.bids.empty() && !m.asks.empty())
            price = (m.bids.begin()->first + m.asks.begin()->first) / 2;
    }
    const double step = s.sigDigits && std::isfinite(price) ? sigTick(price, s.maxDecimals) : s.tick;
    const bool known = knownMarket(s.market);
    const bool spot = known && marketTable[s.market].spot;
    const std::int64_t now = wallNow();
    const float limit = leafWidth - 24 > coinHeaderMinLimit ? leafWidth - 24 : coinHeaderMinLimit;

    std::wstring a = toWide(s.base) + L"/" + toWide(s.quote);
    if (known) a += std::wstring(partJoin) + marketTable[s.market].name;

    std::wstring b = fixedOrDash(price, rowDecimals(step));
    const double change = panel.dayChange();
    if (std::isfinite(change)) b += printed(" · %+.2f%% за день", change);
    if (s.volume24h > 0 && std::isfinite(s.volume24h)) b += L" · объём 24ч " + shortNum(s.volume24h) + L" $";
    const std::int32_t bookDelay = m.bookDelayMs.load(std::memory_order_relaxed);
    const std::int32_t tradeDelay = m.tradeDelayMs.load(std::memory_order_relaxed);
    const std::int64_t delayAt = m.delayAtMs.load(std::memory_order_relaxed);
    // A negative book delay hides the trade delay with it. Figures 9999 ms old still show, at
    // 10000 both are gone.
    if (bookDelay >= 0 && now - delayAt < delayFreshMs) {
        b += printed(" · стакан +%d мс", static_cast<int>(bookDelay));
        if (tradeDelay >= 0) b += printed(", сделки +%d мс", static_cast<int>(tradeDelay));
    }
    const double rate = m.fundingRate.load(std::memory_order_relaxed);
    if (!spot && std::isfinite(rate)) {
        b += std::wstring(partJoin) + printed("фандинг %+.4f %%", rate * 100);
        const std::int64_t next = m.nextFundingMs.load(std::memory_order_relaxed);
        if (next > now) {
            // Whole seconds, rounded down: 93903400 ms left is 93903 s and prints as 26:05:03.
            // Hours are not wrapped at 24.
            const long long left = (next - now) / 1000;
            b += printed(" через %lld:%02lld:%02lld", left / 3600, left / 60 % 60, left % 60);
        }
    }

    std::wstring c = L"шаг цены " + fixedOrDash(s.tick, rowDecimals(s.tick));
    if (s.minValue > 0 && std::isfinite(s.minValue)) c += printed(" · мин. %g $", s.minValue);
    if (known && !spot) {
        const int leverage = servingAccount(s).leverage(s);
        if (leverage > 0) c += std::wstring(partJoin) + std::to_wstring(leverage) + L"x";
    }

    wrapParts(lines, a, uiBold, th::tt_text, limit);
    wrapParts(lines, b, smallText, th::tt_text, limit);
    wrapParts(lines, c, smallText, th::tt_dim, limit);
    wrapParts(lines, statusNotice(s.status), uiBold, s.status == "CO" ? th::tt_co : th::tt_po, limit);
    return lines;
}

void drawCoinHeader(Win& w, const LayoutNode& leaf, Panel& panel, float headerLeft) {
    const RectF r = leaf.rect;
    if (!panel.market || !std::isfinite(r.left) || !std::isfinite(r.top) || !std::isfinite(r.right)) return;
    const std::vector<CoinHeaderLine> lines = coinHeaderLines(panel, r.right - r.left);
    if (lines.empty()) return;
    // Has to match the wrap limit in coinHeaderLines. It caps the box when a single part is wider
    // than the limit and was kept whole.
    const float limit = std::max(coinHeaderMinLimit, r.right - r.left - 24);
    float widest = 0;
    for (const CoinHeaderLine& l : lines) {
        const float lw = measure(l.format, l.text);
        if (lw > widest) widest = lw;
    }
    const float width = std::min(widest, limit) + 20;
    const float rightLimit = r.right - boxGap;
    float left = std::isfinite(headerLeft) ? headerLeft : r.left + boxGap;
    // The order matters: shift left to fit the right edge, pull back to the leaf's left, then cut
    // the right side. In a leaf from 100 to 180 with an 80 px box at 120, left becomes 98, then
    // 102, and right is cut to 178.
    if (left + width > rightLimit) left = rightLimit - width;
    left = std::max(left, r.left + boxGap);
    const float right = std::min(rightLimit, left + width);
    const float top = r.top + ladderHeaderHeight + boxGap;
    const RectF box{left, top, right, top + 6 + coinHeaderLineStep * static_cast<float>(lines.size())};
    w.fillRound(box, boxRadius, th::tt_bg, boxOpacity);
    w.strokeRound(box, boxRadius, th::tt_edge, 1, nullptr);
    float y = top + 3;
    for (const CoinHeaderLine& l : lines) {
        drawText(w, l.text, {left + 10, y, right - 6, y + 20}, l.colour, l.format, alignLeading);
        y += coinHeaderLineStep;
    }
}
