#include "ladder/panel.h"

#include <algorithm>
#include <cwchar>
#include <limits>

#include "marketdata/feed_starter.h"
#include "ui/edit_state.h"

PanelInput panelInput;

std::map<std::int32_t, std::unique_ptr<Panel>> panelMap;
std::int32_t nextPanelId = 1;
std::int32_t nextLinkNo = 1;

Panel::~Panel() {
    if (market) marketStateRelease(key);
}

Panel* panelOf(std::int32_t id) {
    auto it = panelMap.find(id);
    return it == panelMap.end() ? nullptr : it->second.get();
}

void panelSetSymbol(Panel& panel, const std::string& key) {
    if (panel.market) marketStateRelease(panel.key);
    panel.market.reset();
    panel.key = key;
    if (!key.empty()) panel.market = marketStateFind(key);
}

Panel* panelCreate(const std::string& key) {
    auto p = std::make_unique<Panel>();
    p->id = nextPanelId++;
    panelSetSymbol(*p, key);
    Panel* raw = p.get();
    panelMap[raw->id] = std::move(p);   // a fresh id: nothing is replaced
    return raw;
}

PanelInput& PanelInput::operator=(PanelInput&& o) noexcept {
    kind = o.kind;
    win = o.win;
    panel = o.panel;
    side = o.side;
    price = o.price;
    typed = std::move(o.typed);
    hint = std::move(o.hint);
    title = std::move(o.title);
    unit = std::move(o.unit);
    extra = std::move(o.extra);
    // A moved-from std::wstring is only "valid but unspecified": make it empty.
    o.typed.clear();
    o.hint.clear();
    o.title.clear();
    o.unit.clear();
    o.extra.clear();
    return *this;
}

double panelInputNumber(const std::wstring& typed) {
    if (typed.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::wstring t = typed;
    for (auto& c : t)
        if (c == L',') c = L'.';
    return std::wcstod(t.c_str(), nullptr);
}

double PanelView::priceAt(float y) const {
    const float rows = (top - 3 - rowHeight / 2 - y) / rowHeight;
    return static_cast<double>(anchor) - static_cast<double>(rows) * static_cast<double>(step);
}

float ladderPriceY(const Panel&, const RectF& rect, const LadderView& v, double price) {
    const double y = (static_cast<double>(v.topRow) - price / v.step) * v.rowHeight + v.top + v.rowHeight / 2;
    const float margin = std::max(8.0f, rowFontSize(v.rowHeight));
    const double lo = rect.top + margin, hi = rect.bottom - margin;
    if (!(y >= lo)) return static_cast<float>(lo);  // NaN goes to the top as well
    if (y > hi) return static_cast<float>(std::max(lo, hi));
    return static_cast<float>(y);
}

std::wstring orderKindName(int kind) {
    switch (kind) {
        case 30: return L"Отложенная заявка";
        case 31: return L"Заявка на закрытие 1";
        case 32: return L"Заявка на закрытие 2";
        case 34: return L"Стоп  —  SL / тейк";
        case 38: return L"Сигнальный уровень";
        default: return {};
    }
}
