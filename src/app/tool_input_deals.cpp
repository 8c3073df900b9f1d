// Input of the deals window: the coin search typed into it, its scroll, the
// copy of a row's symbol, and the column heads (a boundary dragged to a new width, a head dragged to a new
// place). UI thread only.
#include <algorithm>
#include <cmath>

#include "app/tool_input_parts.h"
#include "app/clipboard.h"
#include "app/windows.h"
#include "features/deals/deals_view.h"
#include "settings/deals_head.h"
#include "settings/settings_values.h"
#include "ui/text_field.h"

namespace toolin {

bool dealsKeys(int key) {
    DealsView& v = dealsView;
    if (key == vk::back && (v.searchFocus || !v.search.empty())) {
        v.searchFocus = true;
        if (!v.search.empty()) v.search.pop_back();
        dealsScroll = 0;
        return true;
    }
    if (key == vk::escape && (v.searchFocus || !v.search.empty())) {
        v.search.clear();
        v.searchFocus = false;
        dealsScroll = 0;
        return true;
    }
    if (key == vk::enter && v.searchFocus) {
        v.searchFocus = false;
        return true;
    }
    return false;
}

void dealsChar(wchar_t c) {
    DealsView& v = dealsView;
    if (static_cast<int>(v.search.size()) < dealsFilterLimit) v.search += c;
    v.searchFocus = true;
    dealsScroll = 0;
}

void dealsWheel(int n) { dealsScroll = std::max(dealsScroll + static_cast<float>(wheelRows(n)), 0.0f); }

void dealsPress(void* hwnd, Point p, bool right) {
    ToolState& s = toolState;
    if (right) {
        const std::string key = toolHooks.rowTicker ? toolHooks.rowTicker(dealsWin, p.x, p.y) : std::string();
        if (!key.empty()) copyToClipboard(hwnd, key);
        return;
    }
    const float top = dealsView.headTop;
    if (top >= 0 && p.y >= top && p.y < top + dealsHeadHeight) {
        const auto& e = dealsHead.edges;
        for (int i = 0; i < settings::dealColumns; ++i) {
            const int id = settings::values.dcolsOrder[static_cast<std::size_t>(i)];
            if (id < 0 || id >= settings::dealColumns) continue;
            const float left = e[static_cast<std::size_t>(i)], rightEdge = e[static_cast<std::size_t>(i) + 1];
            if (std::fabs(p.x - rightEdge) <= dealsEdgeGrab) {
                dealsHead = {1, id, p.x, dealsHead.edges};
                s.dealsStartWidth = rightEdge - left;
                pointerOs().captureMouse(hwnd);
                break;
            }
            if (left <= p.x && p.x < rightEdge) {
                dealsHead = {2, id, p.x, dealsHead.edges};
                pointerOs().captureMouse(hwnd);
                break;
            }
        }
    } else {
        clickTab(p.x, p.y);
    }
}

void dealsMove(Point p) {
    if (dealsHead.mode != 1) return;
    const int id = dealsHead.column;
    if (id >= 0 && id < settings::dealColumns)
        settings::values.dcolsWidth[static_cast<std::size_t>(id)] =
            std::clamp(toolState.dealsStartWidth + (p.x - dealsHead.pressX), dealsMinWidth, dealsMaxWidth);
}

void dealsRelease(Point p) { dealsHeadDrop(p.x); }

bool dealsCursor(float x, float y) {
    bool edge = dealsHead.mode == 1;
    const float top = dealsView.headTop;
    if (!edge && top >= 0 && y >= top && y < top + dealsHeadHeight)
        for (std::size_t i = 1; i < dealsHead.edges.size(); ++i)
            if (std::fabs(x - dealsHead.edges[i]) <= dealsEdgeGrab) edge = true;
    if (!edge) return false;
    pointerOs().setCursor(CursorShape::SizeWE);
    return true;
}

}  // namespace toolin
