// Input of the screener settings window: the field being edited and the click
// list the window draws (scr_set.cpp), which also keeps the open drop-down.
// UI thread only.
#include "app/scr_set.h"
#include "app/tool_input_parts.h"
#include "app/windows.h"
#include "ui/text_field.h"

namespace toolin {

bool screenerKeys(void* hwnd, int key) {
    if (scrSetField >= 0) {
        if (key == vk::enter)
            scrFieldCommit();
        else if (key == vk::escape)
            screenerEditDrop();
        else if (key == vk::back)
            editBackspace(scrSetEditText);
        return true;
    }
    if (key == vk::escape) {
        winOs().destroy(hwnd);
        return true;
    }
    return false;
}

void screenerChar(wchar_t c) {
    if (scrSetField < 0) return;
    const FieldRule rule = scrSetFieldRule(scrSetField);
    if (rule.accepts && !rule.accepts(c)) return;
    if (editRoom(scrSetEditText, rule.limit)) editChar(scrSetEditText, c);
}

void screenerPress(Point p) { scrSetClick(p.x, p.y); }

}  // namespace toolin
