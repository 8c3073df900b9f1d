// Input of the list windows (notices, screener history, limits, algorithm
// history, news): their scrolls, clicks, and a row's symbol copied with the
// right button (in the news window the instrument name under the point).
// UI thread only.
#include <algorithm>

#include "app/clipboard.h"
#include "app/tool_input_parts.h"
#include "app/windows.h"
#include "features/news/news_window.h"
#include "features/algos/algo_hist_window.h"
#include "ui/notes_window.h"

namespace toolin {

void listWheel(Win& w, int n) {
    ToolState& s = toolState;
    const int rows = wheelRows(n);
    switch (w.kind) {
        case noticesWin: notesWheel(n); break;   // the window draws from its own scroll
        case screenerHistWin: histTable.scroll = std::max(histTable.scroll + rows, 0); break;
        case limitsWin: s.limitsScroll = std::max(s.limitsScroll + rows, 0); break;
        case algoHistWin: ahScroll = std::max(ahScroll + rows, 0); break;
        case newsWin: newsFirstRow = std::max(newsFirstRow + rows, 0); break;
        default: break;
    }
}

void listPress(Win& w, void* hwnd, Point p, bool right) {
    if (!right) {
        clickTab(p.x, p.y);
    } else if (w.kind == newsWin) {
        w.copySymbolAt(p.x, p.y);   // the instrument names the news painter drew
    } else if (toolHooks.rowTicker) {
        const std::string key = toolHooks.rowTicker(w.kind, p.x, p.y);
        if (!key.empty()) copyToClipboard(hwnd, key);
    }
}

}  // namespace toolin
