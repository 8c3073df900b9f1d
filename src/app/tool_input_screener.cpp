// Input of the screener settings window: its one text field and its drop-down
// list, and the click regions it draws. UI thread only.
#include "app/tool_input_parts.h"
#include "app/windows.h"
#include "ui/text_field.h"

namespace toolin {

bool screenerKeys(void* hwnd, int key) {
    ToolState& s = toolState;
    if (s.scrField >= 0) {
        if (key == vk::enter) {
            if (toolHooks.screenerApply) toolHooks.screenerApply();
            s.scrField = -1;
        } else if (key == vk::escape) {
            s.scrField = -1;
            s.scrText.clear();
        } else if (key == vk::back) {
            if (!s.scrText.empty()) s.scrText.pop_back();
        }
        return true;
    }
    if (key == vk::escape) {
        winOs().destroy(hwnd);
        return true;
    }
    return false;
}

void screenerChar(wchar_t c) {
    ToolState& s = toolState;
    if (s.scrField < 0 || static_cast<int>(s.scrText.size()) >= scrFieldLimit) return;
    if (s.scrField == 0 || numberChar(c)) s.scrText += c;
}

void screenerPress(Point p) {
    ToolState& s = toolState;
    const bool wasOpen = s.scrDropOpen;
    bool hit = false;
    for (const ClickRegion& c : tabClicks) {
        if (!inRect(c.rect, p.x, p.y)) continue;
        const std::function<void()> run = c.handler;
        if (run) run();
        hit = true;
        break;
    }
    if (hit && wasOpen && s.scrDropOpen) s.scrDropOpen = false;
    if (!hit) {
        s.scrDropOpen = false;
        if (s.scrField >= 0 && toolHooks.screenerApply) toolHooks.screenerApply();
        s.scrField = -1;
    }
}

}  // namespace toolin
