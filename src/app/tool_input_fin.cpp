// Input of the PnL window: its number fields (the day's value and the goal),
// its scroll and the click regions its painter records. UI thread only.
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/tool_input_parts.h"
#include "app/windows.h"
#include "core/globals.h"
#include "features/fin/pnl_days.h"
#include "ui/text_field.h"

namespace toolin {

bool finKeys(void* hwnd, int key) {
    ToolState& s = toolState;
    if (s.finField >= 0) {
        if (key == vk::escape) {
            s.finField = -1;
            s.finText.clear();
        } else if (key == vk::back) {
            if (!s.finText.empty()) s.finText.pop_back();
        } else if (key == vk::enter) {
            if (s.finField == 2) {
                if (const std::optional<double> v = typedNumber(s.finText)) {
                    finGoal = std::max(*v, 0.0);
                    finGoalSave();
                }
            } else if (s.finField == 0 && !s.finText.empty() && toolHooks.finDayValue) {
                toolHooks.finDayValue(s.finText);
            }
            s.finField = -1;
            s.finText.clear();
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
    ToolState& s = toolState;
    if (s.finField < 0 || static_cast<int>(s.finText.size()) >= finFieldLimit) return;
    const bool minus = c == L'-' && s.finField == 0 && s.finText.empty();
    if (numberChar(c) || minus) s.finText += c;
}

void finWheel(int n) { toolState.finScroll = std::max(toolState.finScroll - wheelPixels(n), 0.0f); }

void finPress(Point p, bool right) {
    const FinClicks& f = finClicks;
    if (p.y < f.bodyTop) {
        if (!right) clickTopmost(f.header, p.x, p.y);
    } else {
        clickTopmost(right ? f.second : f.body, p.x, p.y);
    }
}

}  // namespace toolin
