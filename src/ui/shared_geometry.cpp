#include "ui/shared_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "core/dates.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/req_text.h"

GridPicker gridPicker;

RectF menuRowRect(float left, float top, float right, int n) {
    const float y = top + 28.0f * static_cast<float>(n);
    return {left + 6, y + 6, right - 6, y + 32};
}

RectF menuButtonRect(float left, float top, float right, int i, int k) {
    const float w = (right - left - 16) / static_cast<float>(std::max(k, 1));
    return {left + 8 + static_cast<float>(i) * w, top + 42, left + 8 + static_cast<float>(i + 1) * w - 4, top + 68};
}

bool gridPickAt(float x0, float y0, float x, float y, int& row, int& col, const GridPicker& size) {
    const float c = std::floor((x - x0 - 8) / 16), r = std::floor((y - y0 - 8) / 16);
    row = col = -1;
    // A point far outside (or not a number) never reaches the int conversion.
    if (!(c >= 0 && r >= 0 && c < static_cast<float>(size.cols) && r < static_cast<float>(size.rows))) return false;
    col = static_cast<int>(c);
    row = static_cast<int>(r);
    return true;
}

ConnRowRects connRowRects(float left, float top, float right) {
    ConnRowRects r;
    r.check = {left + 4, top + 6, left + 22, top + 32};
    r.name = {left + 24, top, right - 242, top + 38};
    r.buttons[0] = {right - 236, top + 4, right - 126, top + 34};
    r.buttons[1] = {right - 120, top + 4, right - 44, top + 34};
    r.buttons[2] = {right - 38, top + 4, right - 6, top + 34};
    return r;
}

RectF connBtnRect(const RectF& page, int n) {
    const float x = page.left + 200.0f * static_cast<float>(n % 3);
    const float y = std::max(page.bottom - 452, page.top) + 28.0f * static_cast<float>(n / 3);
    return {x, y, x + 194, y + 25};
}

RectF centerColumn(float left, float top, float right, float bottom) {
    const float h = std::min((right - left - 20) / 2, 320.0f);
    const float c = (left + right) / 2;
    return {c - h, top + 10, c + h, bottom - 10};
}

ListCols listCols(float left, float right) {
    const float w = right - left - 8;
    return {{left + 4, left + 4 + w * 0.22f, left + 4 + w * 0.62f, left + 4 + w}};
}

float dealColsX(float x, const std::int32_t (&order)[dealColumns], const float (&widthById)[dealColumns],
                float (&out)[dealColumns + 1]) {
    out[0] = x;
    for (int i = 0; i < dealColumns; ++i) {
        const std::int32_t id = order[i];
        const float w = id >= 0 && id < dealColumns ? widthById[id] : 0;
        out[i + 1] = out[i] + w;
    }
    return out[dealColumns];
}

int rangeEdgeAt(const RangeEdges& g, float x, float y) {
    if (!(y >= g.top && y < g.bottom)) return -1;
    const float d0 = std::fabs(x - g.x[0]), d1 = std::fabs(x - g.x[1]);
    if (d1 < std::min(d0, 5.0f)) return 1;
    if (d0 < 5) return 0;
    return -1;
}

namespace {
double rowStep(const LadderRows& l) { return l.compression * l.tick; }
}  // namespace

std::int64_t ladderTopRow(const LadderRows& l, float top, float bottom) {
    const double step = rowStep(l);
    const double centreRow = step > 0 ? l.centre / step : 0;
    // A price no row index can hold (or no tick yet) puts the centre at row 0.
    const std::int64_t centre =
        std::isfinite(centreRow) && std::fabs(centreRow) < 9e18 ? std::llround(centreRow) : 0;
    const float rows = l.rowHeight > 0 ? std::trunc((bottom - top) / l.rowHeight) : 1;
    const std::int64_t shown = rows >= 1 && rows < 1e9f ? static_cast<std::int64_t>(rows) : 1;
    return centre + (shown >> 1);
}

double ladderPriceAtY(const LadderRows& l, float top, float bottom, float y) {
    const double row = l.rowHeight > 0 ? std::floor((y - top) / l.rowHeight) : 0;
    return rowStep(l) * (static_cast<double>(ladderTopRow(l, top, bottom)) - row);
}

bool hasStr(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

std::wstring searchFold(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) {
        if ((c >= L'A' && c <= L'Z') || (c >= 0x0410 && c <= 0x042F)) c = static_cast<wchar_t>(c + 0x20);
        else if (c == 0x0401 || c == 0x0451) c = 0x0435;
    }
    return out;
}

std::wstring algoKindName(int kind) {
    switch (kind) {
        case 0: return L"Перекидка";
        case 1: return L"Прострелы";
        case 2: return L"Выход";
        default: return {};
    }
}

double firstPrice(const std::vector<RecordedPrice>& list, std::int64_t recordedMs, std::int64_t nowMs) {
    for (const RecordedPrice& p : list)
        if (p.price > 0) return p.price;
    std::tm rec{}, now{};
    const bool today = localFields(recordedMs / 1000, rec) && localFields(nowMs / 1000, now) &&
                       rec.tm_year == now.tm_year && rec.tm_yday == now.tm_yday;
    return today ? std::numeric_limits<double>::quiet_NaN() : -1;
}

std::int64_t dateMs(std::string_view text) {
    int y = 0, m = 0, d = 0;
    const std::string s(text);
    std::sscanf(s.c_str(), "%d-%d-%d", &y, &m, &d);
    // Days from the civil date: years start in March, eras of 400 years.
    std::int64_t yy = static_cast<std::int64_t>(y) - (m <= 2 ? 1 : 0);
    const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const std::int64_t yoe = yy - era * 400;
    const std::int64_t mp = (static_cast<std::int64_t>(m) + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d) - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400000LL;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

namespace {
const ExchangeDesc* exchangeByPrefix(std::string_view prefix) {
    for (const ExchangeDesc& e : exchangeTable())
        if (prefix == e.prefix) return &e;
    return nullptr;
}
}  // namespace

std::string restBaseUrl(AsterApi aster, MexcSpotApi mexcSpot, Exch market) {
    ReqText out;
    addRestBaseUrl(out, aster, mexcSpot, market);
    return out.str();
}

void addRestBaseUrl(ReqText& out, AsterApi aster, MexcSpotApi mexcSpot, Exch market) {
    const char* prefix = "BN";
    MarketKind kind = market >= 0 && market < marketCount && marketTable[market].spot ? MarketKind::Spot
                                                                                        : MarketKind::Futures;
    if (mexcSpot == MexcSpotApi::Yes) {
        prefix = "MX";
        kind = MarketKind::Spot;
    } else if (aster == AsterApi::Yes) {
        prefix = "AS";
    }
    const char* path = kind == MarketKind::Futures ? "/fapi" : prefix[0] == 'A' ? "/api/v1" : "/api/v3";
    const ExchangeDesc* e = exchangeByPrefix(prefix);
    const Exch m = e ? marketOf(*e, kind) : -1;
    const std::string_view host = m >= 0 ? exchangeHostName(m, HostRole::Rest) : std::string_view();
    if (!host.empty()) out.add("https://").add(host).add(path);
}
