#include "ladder/instrument_search.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "accounts/conns.h"
#include "core/format.h"
#include "ui/text_field.h"

SearchState searchState;

namespace {

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool marketOn(Exch m) {
    return std::any_of(conns.begin(), conns.end(), [m](const Conn& c) { return c.exch == m && c.enabled; });
}

bool passes(const SearchState& st, const SymbolInfo& s) {
    if (st.stMode) return s.st && marketOn(s.market) && (st.stMarket == -1 || s.market == st.stMarket);
    if (!inMarketFilter(s, st.searchConn, st.exchText)) return false;
    return st.searchGroup == "All" || s.quote == st.searchGroup;
}

}  // namespace

std::string searchQuery(std::wstring_view text) {
    std::wstring kept;
    kept.reserve(std::min(text.size(), maxSearchChars));
    for (const wchar_t c : text) {
        if (c < 0x20 || c == 0x7F || c == L' ' || c == L'-' || c == L'/') continue;
        kept.push_back(c);
    }
    return upperAscii(toUtf8(kept));
}

std::vector<SymbolInfo> symbolSearch(const SearchState& st) {
    const std::string q = searchQuery(st.searchText);
    std::vector<SymbolInfo> rows;
    {
        SymbolCatalogue& cat = symbolCatalogue();
        std::lock_guard<std::mutex> lock(cat.mu);
        for (const SymbolInfo& s : cat.rows) {
            if (!passes(st, s)) continue;
            if (!q.empty() && upperAscii(s.base + s.quote).find(q) == std::string::npos &&
                upperAscii(s.symbol).find(q) == std::string::npos)
                continue;
            rows.push_back(s);
        }
    }
    const auto exact = [&q](const SymbolInfo& s) {
        if (q.empty()) return false;
        const std::string base = upperAscii(s.base);
        return base == q || base + upperAscii(s.quote) == q;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const SymbolInfo& a, const SymbolInfo& b) {
        const bool ea = exact(a), eb = exact(b);
        if (ea != eb) return ea;
        return a.volume24h > b.volume24h;
    });
    if (!st.stMode || st.stMarket != -1) return rows;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SymbolInfo& a, const SymbolInfo& b) { return a.market < b.market; });
    std::vector<SymbolInfo> grouped;
    grouped.reserve(rows.size() + marketCount);
    for (const SymbolInfo& s : rows) {
        if (grouped.empty() || grouped.back().market != s.market) {
            SymbolInfo header;
            header.market = s.market;
            header.symbol.clear();
            header.base.clear();
            header.quote.clear();
            grouped.push_back(std::move(header));
        }
        grouped.push_back(s);
    }
    return grouped;
}

std::int32_t enterRow(const std::vector<SymbolInfo>& rows, std::int32_t selected) {
    if (rows.empty()) return -1;
    const auto last = static_cast<std::int32_t>(rows.size()) - 1;
    for (std::int32_t i = std::clamp(selected, 0, last); i <= last; ++i)
        if (!isMarketHeader(rows[static_cast<std::size_t>(i)])) return i;
    return -1;
}

SearchKeyAct searchKey(SearchState& st, int virtualKey, bool ctrl, const std::vector<SymbolInfo>& rows) {
    SearchKeyAct act;
    act.taken = true;
    std::wstring& text = st.exchFocus ? st.exchText : st.searchText;
    std::size_t& caret = st.exchFocus ? st.exchCaret : st.searchCaret;
    const std::size_t at = std::min(caret, text.size());
    const auto placed = [&](std::size_t to) { caret = to >= text.size() ? caretAtEnd : to; };
    const auto edited = [&] {
        st.resultSel = 0;
        st.resultScroll = 0;
    };
    const auto last = static_cast<std::int32_t>(rows.size()) - 1;
    switch (virtualKey) {
        case vk::back:
            if (at > 0) {
                text.erase(at - 1, 1);
                placed(at - 1);
            }
            edited();
            break;
        case vk::del:
            if (at < text.size()) {
                text.erase(at, 1);
                placed(at);
            }
            edited();
            break;
        case vk::tab: st.exchFocus = !st.exchFocus; break;
        case vk::home: placed(0); break;
        case vk::end: caret = caretAtEnd; break;
        case vk::left: placed(at > 0 ? at - 1 : 0); break;
        case vk::right: placed(at + 1); break;
        case vk::up:
        case vk::down: {
            if (last < 0) break;
            const std::int32_t sel = std::clamp(st.resultSel + (virtualKey == vk::up ? -1 : 1), 0, last);
            st.resultSel = sel;
            const std::int32_t shown = std::max(st.rowsShown, 1);
            if (sel < st.resultScroll) st.resultScroll = sel;
            if (sel >= st.resultScroll + shown) st.resultScroll = sel - shown + 1;
            break;
        }
        case vk::enter: {
            const std::int32_t i = enterRow(rows, st.resultSel);
            if (i >= 0) {
                act.openKey = rows[static_cast<std::size_t>(i)].key();
                act.newPanel = ctrl;
            }
            break;
        }
        case vk::escape:
            st.searchTarget = 0;
            act.close = true;
            break;
        default: act.taken = false;
    }
    return act;
}

SearchLayout searchLayout(const RectF& box, const SearchState& st, int connections,
                          const std::vector<float>& chipWidths) {
    SearchLayout l;
    const float width = box.right - box.left;
    const float m = box.top + 40;
    float pane = 0;
    if (st.paneWidth > 0)
        pane = std::max(std::min(st.paneWidth, width - 300), 120.0f);
    else
        pane = width >= 760 ? 230 : std::max(120.0f, 0.28f * width);
    l.paneRight = box.left + pane;
    const float low = box.bottom - 24;   // above the hint line
    l.title = {box.left, m, l.paneRight, m + 22};
    l.connField = {box.left, m + 24, l.paneRight, m + 48};
    const float span = std::max(low - m, 0.0f);
    const float connHeight = st.connFrac > 0 ? st.connFrac * span
                                             : std::min(0.45f * span, searchRowHeight * (connections + 1));
    l.connList = {box.left, m + 52, l.paneRight, m + 52 + connHeight};
    l.groupsTitle = {box.left, l.connList.bottom + 4, l.paneRight, l.connList.bottom + 26};
    l.groupsList = {box.left, l.connList.bottom + 30, l.paneRight, std::max(low, l.connList.bottom + 30)};

    const float x = l.paneRight + 10;
    l.allButton = {x, m, x + 70, m + 28};
    l.stButton = {x + 74, m, x + 144, m + 28};
    l.searchField = {x + 152, m, std::max(box.right - 120, x + 152), m + 28};
    l.refreshButton = {box.right - 110, m, box.right - 10, m + 28};

    float tableTop = m + 36;
    if (st.stMode) {
        float cx = x, cy = m + 36;
        for (const float w : chipWidths) {
            if (cx > x && cx + w > box.right - 10) {
                cx = x;
                cy += 30;
            }
            l.chips.push_back({cx, cy, cx + w, cy + 26});
            cx += w + 6;
        }
        if (!l.chips.empty()) tableTop = cy + 34;
    }
    l.header = {x, tableTop, box.right - 10, tableTop + searchRowHeight};
    l.rows = {x, l.header.bottom, box.right - 10, std::max(low, l.header.bottom)};
    l.hint = {box.left, low, box.right, box.bottom};
    return l;
}

std::vector<Exch> stChipMarkets() {
    std::vector<bool> has(marketCount, false);
    {
        SymbolCatalogue& cat = symbolCatalogue();
        std::lock_guard<std::mutex> lock(cat.mu);
        for (const SymbolInfo& s : cat.rows)
            if (s.st && s.market >= 0 && s.market < marketCount) has[static_cast<std::size_t>(s.market)] = true;
    }
    std::vector<Exch> out;
    for (Exch m = 0; m < marketCount; ++m)
        if (has[static_cast<std::size_t>(m)] && marketOn(m)) out.push_back(m);
    return out;
}

namespace {

bool within(const RectF& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The list row under y from the first shown one, -1 outside the list.
int rowAt(const RectF& list, std::int32_t scroll, std::size_t count, float y) {
    const int i = static_cast<int>((y - list.top) / searchRowHeight) + std::max(scroll, 0);
    return i >= 0 && static_cast<std::size_t>(i) < count ? i : -1;
}

void clearConnFilter(SearchState& st) {
    st.exchText.clear();
    st.exchCaret = caretAtEnd;
    st.searchConn = -1;
    st.resultScroll = 0;
}

}  // namespace

SearchClickAct searchClick(SearchState& st, const SearchLayout& l, const SearchLists& lists, float x, float y,
                           bool right) {
    SearchClickAct act;
    // The dividers' drags move what this layout shows.
    st.boxLeft = l.title.left;
    st.paneShown = l.paneRight - l.title.left;
    st.connTop = l.connList.top;
    st.connSpan = std::max(l.hint.top - (l.title.top), 1.0f);
    st.connShown = (l.connList.bottom - l.connList.top) / st.connSpan;
    st.rowsShown = std::max(1, static_cast<std::int32_t>((l.rows.bottom - l.rows.top) / searchRowHeight));

    const bool inRows = within(l.rows, x, y);
    const int row = inRows ? rowAt(l.rows, st.resultScroll, lists.rows.size(), y) : -1;
    const SymbolInfo* picked =
        row >= 0 && !isMarketHeader(lists.rows[static_cast<std::size_t>(row)]) ? &lists.rows[static_cast<std::size_t>(row)]
                                                                               : nullptr;
    if (right) {
        if (picked) act.showKey = picked->key();
        return act;
    }
    const float divider = l.paneRight + 5;
    if (std::fabs(x - divider) <= 4 && y >= l.title.top && y < l.groupsList.bottom) {
        st.splitDrag = 1;
        return act;
    }
    if (x < l.paneRight && std::fabs(y - (l.connList.bottom + 3)) <= 4) {
        st.splitDrag = 2;
        return act;
    }
    if (!st.exchText.empty()) {
        const RectF cross{l.connField.right - 24, l.connField.top, l.connField.right, l.connField.bottom};
        if (within(cross, x, y) || (lists.conns.size() <= 1 && within(l.connList, x, y))) {
            clearConnFilter(st);
            return act;
        }
    }
    if (within(l.connField, x, y)) {
        st.exchFocus = true;
    } else if (within(l.searchField, x, y)) {
        st.exchFocus = false;
    } else if (within(l.refreshButton, x, y)) {
        act.reload = true;
    } else if (within(l.allButton, x, y) || within(l.stButton, x, y)) {
        st.stMode = within(l.stButton, x, y);
        st.stMarket = -1;
        st.resultSel = 0;
    } else if (within(l.connList, x, y)) {
        const int i = rowAt(l.connList, st.connScroll, lists.conns.size(), y);
        if (i < 0) return act;
        st.searchConn = lists.conns[static_cast<std::size_t>(i)];
        st.searchGroup = "All";
        st.resultScroll = st.groupScroll = st.resultSel = 0;
    } else if (within(l.groupsList, x, y)) {
        const int i = rowAt(l.groupsList, st.groupScroll, lists.groups.size(), y);
        if (i < 0) return act;
        st.searchGroup = lists.groups[static_cast<std::size_t>(i)].quote;
        st.resultScroll = st.resultSel = 0;
    } else if (picked) {
        if (x >= l.rows.right - 58) {
            act.comboKey = picked->key();
            act.comboAllMarkets = x >= l.rows.right - 30;
            return act;
        }
        st.resultSel = row;
        st.searchDrag = {};
        st.searchDrag.key = picked->key();
    } else {
        for (std::size_t i = 0; i < l.chips.size(); ++i) {
            if (!within(l.chips[i], x, y)) continue;
            st.stMarket = i == 0 || i > lists.chips.size() ? -1 : lists.chips[i - 1];
            st.resultScroll = st.resultSel = 0;
            break;
        }
    }
    return act;
}
