#include "app/deals_window_wiring.h"

#include <string>

#include "app/algo_wiring.h"
#include "app/dialogs.h"
#include "app/tool_input.h"
#include "app/windows.h"
#include "features/deals/deals_sync.h"
#include "features/deals/deals_window.h"
#include "ui/text_table.h"

void installDealsWindow() {
    dealsHooks.confirmReset = [](Win& w, const std::wstring& text) {
        return askOkCancel(w.hwnd, text, tr(L"Сделки"));
    };
    dealsHooks.refresh = [] { dealsRefresh(); };
    // The rows of the other list windows name no symbol yet.
    toolHooks.rowTicker = [](int kind, float x, float y) {
        return kind == dealsWin ? dealsRowKeyAt(x, y) : kind == algoHistWin ? algoHistTicker(x, y) : std::string();
    };
}
