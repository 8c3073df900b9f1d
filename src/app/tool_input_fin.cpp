// Input of the PnL window: its text fields (the manual day PnL, the amount
// of a new operation, the month goal), its scroll and the click lists its
// painter records (features/fin/fin_view.h). UI thread only.
#include <algorithm>
#include <cmath>

#include "app/tool_input_parts.h"
#include "app/windows.h"
#include "core/globals.h"
#include "features/fin/fin_view.h"
#include "features/fin/pnl_days.h"
#include "ui/text_field.h"

namespace toolin {

namespace {
// Enter in the goal field: "," read as ".", the number as _wtof reads it;
// a goal not above 0 is none.
void goalEnter(const std::wstring& text) {
    std::wstring t = text;
    std::replace(t.begin(), t.end(), L',', L'.');
    const double v = leadingNumber(t);
    finGoal = std::isfinite(v) && v > 0 ? v : 0;
    finGoalSave();
}
}  // namespace

bool finKeys(void* hwnd, int key) {
    FinView& v = finView;
    if (v.editField != finNoField) {
        if (key == vk::escape) {
            finEditStop();
        } else if (key == vk::back) {
            editBackspace(v.editText);
        } else if (key == vk::enter && v.editField == finGoalField) {
            goalEnter(v.editText);
            finEditStop();
        } else if (key == vk::enter && v.editField == finManualField && !v.selectedDay.empty()) {
            // An empty text ends the editing and sets nothing.
            if (!v.editText.empty() && toolHooks.finDayValue) toolHooks.finDayValue(v.editText);
            finEditStop();
        }
        return true;
    }
    if (key == vk::escape) {
        winOs().destroy(hwnd);
        return true;
    }
    return false;
}

void finChar(wchar_t c) {
    FinView& v = finView;
    if (v.editField == finNoField || !editRoom(v.editText, finEditLimit)) return;
    const bool minus = c == L'-' && v.editField == finManualField && v.editText.empty();
    if (numberChar(c) || minus) editChar(v.editText, c);
}

void finWheel(int n) { ::finWheel(n); }

void finPress(Point p, bool right) { ::finPress(p.x, p.y, right); }

}  // namespace toolin
